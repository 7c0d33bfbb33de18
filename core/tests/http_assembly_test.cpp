// What needs no connection: assembly faults of a router, its route table, the event-stream wire
// form, and the body codecs.
#include "core/http/codec.hpp"
#include "core/http/extract.hpp"
#include "core/http/router.hpp"
#include "core/http/sse.hpp"
#include "core/uuid.hpp"

#include <gtest/gtest.h>

using namespace nubo::core::http;
using nubo::core::Task;

namespace nubo::routes::demo {
Task<Response> list_agents() { co_return Response::text("agents"); }
Task<Response> get_agent(Path<Uuid>) { co_return Response::text("agent"); }
template <class... Extracted>
Task<Response> stand_in(const Extracted&...) { co_return Response(501); }
}  // namespace nubo::routes::demo

namespace {

TEST(HttpAssembly, FaultsAreReportedWhenTheRouterIsFinished) {
    struct Case {
        const char* what;
        std::function<void(Router&)> build;
        const char* fault;  // nullptr: assembles
    };
    const Case cases[] = {
        {"twice", [](Router& r) { r.get<nubo::routes::demo::list_agents>("/a"); r.get<nubo::routes::demo::list_agents>("/a"); },
         "GET /a: registered twice"},
        {"same shape, other names",
         [](Router& r) {
             r.get<nubo::routes::demo::get_agent>("/a/{id}");
             r.get<nubo::routes::demo::get_agent>("/a/{agent_id}");
         },
         "registered twice"},
        {"other methods on one path",
         [](Router& r) {
             r.get<nubo::routes::demo::get_agent>("/a/{id}");
             r.del<nubo::routes::demo::get_agent>("/a/{id}");
         },
         nullptr},
        {"path parameters that do not fit", [](Router& r) { r.get<nubo::routes::demo::get_agent>("/a"); },
         "reads 1 path parameters, the path has 0"},
        {"malformed parameter", [](Router& r) { r.get<nubo::routes::demo::list_agents>("/a/{id"); }, "malformed"},
        {"parameter inside a segment", [](Router& r) { r.get<nubo::routes::demo::list_agents>("/a/x{id}"); },
         "whole segment"},
        {"relative path", [](Router& r) { r.get<nubo::routes::demo::list_agents>("a"); }, "must begin with '/'"},
        {"prefix with a slash at its end",
         [](Router& r) {
             Router sub;
             sub.get<nubo::routes::demo::list_agents>("/a");
             r.nest("/api/", std::move(sub));
         },
         "a prefix begins with '/'"},
        {"conflict only after nesting",
         [](Router& r) {
             Router sub;
             sub.get<nubo::routes::demo::list_agents>("/a");
             r.get<nubo::routes::demo::list_agents>("/api/a");
             r.nest("/api", std::move(sub));
         },
         "GET /api/a: registered twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Router r;
        c.build(r);
        auto done = r.finish();
        if (!c.fault) {
            EXPECT_TRUE(done.has_value()) << done.error().what();
        } else {
            ASSERT_FALSE(done.has_value());
            EXPECT_NE(done.error().what().find(c.fault), std::string::npos) << done.error().what();
        }
    }
}

TEST(HttpAssembly, TableListsEveryRegistrationWithPrefixGroupAndHandler) {
    Router person("person");
    person.get<nubo::routes::demo::list_agents>("/world/agents");
    person.get<nubo::routes::demo::get_agent>("/world/agents/{id}");
    person.post("/world/agents", []() -> Task<Response> { co_return Response(501); }).label("stand_in");
    person.del<nubo::routes::demo::stand_in<Path<nubo::Uuid>>>("/world/agents/{id}");

    Router app("public");
    app.get<nubo::routes::demo::list_agents>("/health").body_limit(10);
    app.nest("/api", std::move(person));

    EXPECT_EQ(app.table(),
              "GET\t/health\tpublic\tnubo::routes::demo::list_agents\n"
              "GET\t/api/world/agents\tperson\tnubo::routes::demo::list_agents\n"
              "GET\t/api/world/agents/{id}\tperson\tnubo::routes::demo::get_agent\n"
              "POST\t/api/world/agents\tperson\tstand_in\n"
              "DELETE\t/api/world/agents/{id}\tperson\tnubo::routes::demo::stand_in\n");
    auto routes = app.routes();
    ASSERT_EQ(routes.size(), 5u);
    EXPECT_EQ(routes[0].body_limit, 10u);
    EXPECT_EQ(routes[1].body_limit, kDefaultBodyLimit);
}

TEST(HttpAssembly, EventWireForm) {
    SseEvent event("update\nevil: 1", "first\r\nsecond\nthird\r", "7\n");
    event.retry = std::chrono::milliseconds(1500);
    EXPECT_EQ(format_sse_event(event),
              "event: updateevil: 1\n"
              "data: first\ndata: second\ndata: third\ndata: \n"
              "id: 7\n"
              "retry: 1500\n\n");
    EXPECT_EQ(format_sse_event(SseEvent("")), "data: \n\n");
}

TEST(HttpAssembly, CodecsRoundTripAndStopAtTheLimit) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";

    auto gz = gzip_compress(text);
    EXPECT_LT(gz.size(), text.size());
    EXPECT_EQ(gzip_decompress(gz, text.size()).value_or(""), text);
    EXPECT_EQ(gzip_decompress(gz, text.size() - 1).error(), DecodeError::too_large);
    // Two members one after the other are one body.
    EXPECT_EQ(gzip_decompress(gzip_compress("ab") + gzip_compress("cd"), 100).value_or(""), "abcd");
    EXPECT_EQ(gzip_decompress(gz.substr(0, gz.size() / 2), text.size()).error(), DecodeError::corrupt);
    EXPECT_EQ(gzip_decompress("", 10).error(), DecodeError::corrupt);
    // A small body that inflates without end is cut off at the limit.
    auto bomb = gzip_compress(std::string(50 << 20, '\0'));
    EXPECT_LT(bomb.size(), 100u << 10);
    EXPECT_EQ(gzip_decompress(bomb, 1 << 20).error(), DecodeError::too_large);

    auto br = brotli_compress(text);
    EXPECT_LT(br.size(), text.size());
    EXPECT_EQ(brotli_decompress(br, text.size()).value_or(""), text);
    EXPECT_EQ(brotli_decompress(br, text.size() - 1).error(), DecodeError::too_large);
    EXPECT_EQ(brotli_decompress(br.substr(0, br.size() / 2), text.size()).error(), DecodeError::corrupt);
}

}  // namespace
