// Request bodies: JSON records with their 415/400/422 refusals, optional JSON, text, and the body
// limits of routes and groups, exact to the byte, for sized and chunked bodies.
#include "core/http/json.hpp"
#include "core/http/router.hpp"
#include "core/tests/http_test_support.hpp"

#include <gtest/gtest.h>

using namespace nubo::core::http;
using nubo::core::Task;
using nubo::testing::http::Client;
using nubo::testing::http::HeaderList;
using nubo::testing::http::TestServer;

namespace {

struct Named {
    std::string name;
    static Named read_json(nubo::core::json::Reader& r) { return Named{r.required<std::string>("name")}; }
};

Task<Response> create(Json<Named> body) { co_return Response::text("hello " + body->name); }
Task<Response> fork(OptionalJson<Named> body) {
    co_return Response::text(body.value ? "with " + body.value->name : "without");
}
Task<Response> json_size(Json<nlohmann::json> body) {
    co_return Response::text(std::to_string(body->get<std::string>().size()));
}
Task<Response> raw_size(Bytes body) { co_return Response::text(std::to_string(body.data.size())); }
Task<Response> note(Text body) { co_return Response::text("note " + body.text); }
Task<Response> ignores_body() { co_return Response::text("ran"); }

Router bodies_router() {
    Router group("limited");
    group.post<raw_size>("/group/a");
    group.post<raw_size>("/group/b").body_limit(200);
    group.body_limit(100);

    Router r("public");
    r.post<create>("/records");
    r.post<fork>("/fork");
    r.post<json_size>("/big");
    r.post<raw_size>("/small").body_limit(1000);
    r.post<note>("/note");
    r.post<ignores_body>("/ignores");
    r.merge(std::move(group));
    return r;
}

TEST(HttpBodies, JsonRecordsAndTheirRefusals) {
    TestServer server(bodies_router());
    Client client(server.endpoint());
    struct Case {
        const char* target;
        const char* content_type;  // nullptr: no header
        std::string body;
        int status;
        const char* answer;  // the whole answer, when not empty
    };
    const Case cases[] = {
        {"/records", nullptr, R"({"name":"a"})", 415, ""},
        {"/records", "text/plain", R"({"name":"a"})", 415, ""},
        {"/records", "application/json", R"({"name":)", 400, ""},
        {"/records", "application/json", "{\"name\":\"a\"} x", 400,
         "Failed to parse the request body as JSON: trailing characters after the value at line 1, column 14"},
        {"/records", "application/json", "", 400, ""},
        // The path of the failing value without the root, none for a missing member.
        {"/records", "application/json", R"({"name":7})", 422,
         "Failed to deserialize the JSON body into the target type: name: expected a string, found an integer at "
         "line 1, column 9"},
        {"/records", "application/json", R"({"nom":"a"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field \"name\" at line 1, column 1"},
        {"/records", "application/json", "[1]", 422, ""},
        {"/records", "application/json", R"({"name":"a","name":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: name: duplicate field `name` at line 1, "
         "column 13"},
        {"/records", "application/json; charset=utf-8", R"({"name":"a"})", 200, "hello a"},
        {"/records", "application/merge-patch+json", R"({"name":"b"})", 200, "hello b"},
        // Optional JSON: read only when a content type is given.
        {"/fork", nullptr, "not json at all", 200, "without"},
        {"/fork", "application/json", "", 400, ""},
        {"/fork", "text/plain", R"({"name":"a"})", 415, ""},
        {"/fork", "application/json", R"({"name":"a"})", 200, "with a"},
        {"/note", "text/plain", "hi", 200, "note hi"},
        {"/note", "text/plain", "\xff\xfe", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + (c.content_type ? c.content_type : "-") + " " + c.body);
        HeaderList headers;
        if (c.content_type) headers.emplace_back("content-type", c.content_type);
        std::string body = c.body;
        // An empty body still says so, as clients do for POST.
        if (body.empty()) headers.emplace_back("content-length", "0");
        auto r = client.send("POST", c.target, headers, body);
        EXPECT_EQ(r.status, c.status);
        if (*c.answer) {
            EXPECT_EQ(r.body, c.answer);
        }
    }
}

std::string json_string_of_size(std::size_t total) { return "\"" + std::string(total - 2, 'a') + "\""; }

TEST(HttpBodies, LimitsAreExactForRoutesAndGroups) {
    TestServer server(bodies_router());
    struct Case {
        const char* target;
        std::size_t size;
        int status;
    };
    const Case cases[] = {
        {"/big", kDefaultBodyLimit, 200},   {"/big", kDefaultBodyLimit + 1, 413},
        {"/small", 1000, 200},              {"/small", 1001, 413},
        {"/group/a", 100, 200},             {"/group/a", 101, 413},
        {"/group/b", 200, 200},             {"/group/b", 201, 413},
        // Refused before any handler, whether it reads the body or not.
        {"/ignores", kDefaultBodyLimit + 1, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.size));
        Client client(server.endpoint());
        auto r = client.send("POST", c.target, {{"content-type", "application/json"}}, json_string_of_size(c.size));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200 && std::string(c.target) != "/ignores") {
            // /big reports the string's length, the others the body's.
            EXPECT_EQ(r.body, std::to_string(std::string(c.target) == "/big" ? c.size - 2 : c.size));
        }
        // A refused body was not read: the connection cannot go on.
        if (c.status == 413) {
            EXPECT_TRUE(client.closed_by_server());
        }
    }
}

std::string chunked(std::string_view body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        auto part = body.substr(at, piece);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size;
        out += part;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(HttpBodies, ChunkedBodiesCountTowardsTheLimit) {
    TestServer server(bodies_router());
    for (std::size_t size : {1000u, 1001u}) {
        Client client(server.endpoint());
        client.write_raw("POST /small HTTP/1.1\r\nhost: t\r\ntransfer-encoding: chunked\r\n\r\n" +
                         chunked(std::string(size, 'x'), 300));
        auto r = client.read();
        EXPECT_EQ(r.status, size == 1000 ? 200 : 413) << size;
        if (size == 1000) {
            EXPECT_EQ(r.body, "1000");
        }
    }
}

TEST(HttpBodies, ExpectContinueIsAnsweredOnlyForBodiesWithinTheLimit) {
    TestServer server(bodies_router());
    {
        Client client(server.endpoint());
        client.write_raw("POST /small HTTP/1.1\r\nhost: t\r\nexpect: 100-continue\r\ncontent-length: 10\r\n\r\n");
        EXPECT_EQ(client.read().status, 100);
        client.write_raw("0123456789");
        auto r = client.read();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "10");
    }
    {
        Client client(server.endpoint());
        client.write_raw("POST /small HTTP/1.1\r\nhost: t\r\nexpect: 100-continue\r\ncontent-length: 5000\r\n\r\n");
        EXPECT_EQ(client.read().status, 413);
    }
}

}  // namespace
