// Routing over a real connection: static segments over parameters, nesting, 404/405/HEAD,
// typed path parameters, and which layers see which answers.
#include "core/http/extract.hpp"
#include "core/http/router.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/uuid.hpp"

#include <gtest/gtest.h>

using namespace nubo::core::http;
using nubo::Uuid;
using nubo::core::Task;
using nubo::testing::http::Client;
using nubo::testing::http::HeaderList;
using nubo::testing::http::TestServer;

namespace {

struct State {
    std::string name;
};

Task<Response> get_agent(const State& st, Path<Uuid> id) {
    co_return Response::text(st.name + " agent " + nubo::core::to_string(*id));
}
Task<Response> agents_special() { co_return Response::text("static"); }
Task<Response> save_env(Path<std::string> name) { co_return Response::text("save " + *name); }
Task<Response> choose_env() { co_return Response::text("choose"); }
Task<Response> edit_channel_message(Path<Uuid, std::int64_t> p) {
    auto [channel, message] = p;
    co_return Response::text(nubo::core::to_string(channel) + "/" + std::to_string(message));
}
Task<Response> page_frame(Path<Uuid> id) { co_return Response::text("frame " + nubo::core::to_string(*id)); }
Task<Response> page_link(Path<std::string> token) { co_return Response::text("link " + *token); }
Task<Response> list_tasks() { co_return Response::text("tasks"); }
Task<Response> mcp_handle() { co_return Response::text("mcp"); }
Task<Response> health() { co_return Response::text("ok"); }

// An error that answers for itself, as applications' handlers return them.
struct Refusal {
    int status;
    Response into_response() && { return Response::text("refused", status); }
};
Task<std::expected<Response, Refusal>> find_task(const State& st, Path<std::int64_t> n) {
    if (*n == 0) co_return std::unexpected(Refusal{404});
    co_return Response::text(st.name + " task " + std::to_string(*n));
}

enum class Kind { open, closed };

Task<Response> require_auth(Request& req, Next next) {
    if (!req.header("authorization")) co_return Response(401);
    co_return co_await next(req);
}

// Tells the test which template and method a route layer saw.
Task<Response> tag_route(Request& req, Next next) {
    std::string route(req.route()), method(req.method_name());
    const Kind* kind = req.route_tag<Kind>();
    Response res = co_await next(req);
    res.headers.set("x-route", route);
    res.headers.set("x-method", method);
    if (kind) res.headers.set("x-kind", *kind == Kind::closed ? "closed" : "open");
    co_return res;
}

Router app_router() {
    Router person("person");
    person.get<get_agent>("/world/agents/{id}", State{"st"});
    person.get<agents_special>("/world/agents/special");
    person.put<save_env>("/world/environment/{name}");
    person.put<choose_env>("/world/environment/choices");
    person.patch<edit_channel_message>("/world/channels/{id}/messages/{message_id}");
    person.get<page_frame>("/page-frame/{id}");
    person.get<list_tasks>("/tasks");
    person.get<find_task>("/tasks/{n}", std::make_shared<const State>(State{"shared"})).tag(Kind::closed);
    person.layer(require_auth);

    Router app("public");
    app.get<health>("/health");
    app.post<mcp_handle>("/mcp");
    app.get<mcp_handle>("/mcp");
    app.del<mcp_handle>("/mcp");
    app.get<page_link>("/api/page-frame/link/{token}");
    app.nest("/api", std::move(person));
    app.route_layer(tag_route);
    return app;
}

constexpr const char* kId = "0b7f7d3e-4c55-4a5e-9f1e-2a9d3c8e1f00";

TEST(HttpRouting, MatchesRefusesAndAllows) {
    TestServer server(app_router());
    Client client(server.endpoint());
    const HeaderList auth{{"authorization", "yes"}};
    const std::string id = kId;
    struct Case {
        const char* method;
        std::string target;
        bool signed_in;
        int status;
        std::string body;  // checked when the status is 200 or 404
        std::string allow;
    };
    const Case cases[] = {
        {"GET", "/api/world/agents/" + id, true, 200, "st agent " + id, ""},
        {"GET", "/api/world/agents/special", true, 200, "static", ""},
        {"GET", "/api/world/agents/not-a-uuid", true, 400, "", ""},
        {"PUT", "/api/world/environment/choices", true, 200, "choose", ""},
        {"PUT", "/api/world/environment/my%20key", true, 200, "save my key", ""},
        {"PUT", "/api/world/environment/bad%ff", true, 400, "", ""},
        // The static path lacks the method: 405, no fall-back to the parameter route.
        {"DELETE", "/api/world/environment/choices", true, 405, "", "PUT"},
        {"PATCH", "/api/world/channels/" + id + "/messages/42", true, 200, id + "/42", ""},
        {"PATCH", "/api/world/channels/" + id + "/messages/x42", true, 400, "", ""},
        {"GET", "/api/page-frame/link/abc", false, 200, "link abc", ""},
        // "link" alone is no token: the signed-in frame route takes it as its (bad) id.
        {"GET", "/api/page-frame/link", true, 400, "", ""},
        {"GET", "/api/page-frame/link", false, 401, "", ""},
        {"GET", "/api/tasks", true, 200, "tasks", ""},
        {"GET", "/api/tasks/7", true, 200, "shared task 7", ""},
        {"GET", "/api/tasks/0", true, 404, "refused", ""},
        {"GET", "/api/tasks/", true, 404, "", ""},
        {"GET", "/api", true, 404, "", ""},
        {"GET", "/api/nothing", false, 404, "", ""},
        // 405 passes the group's layers: without a session the caller learns nothing more.
        {"POST", "/api/tasks", false, 401, "", ""},
        {"POST", "/api/tasks", true, 405, "", "GET,HEAD"},
        {"PUT", "/mcp", false, 405, "", "POST,GET,HEAD,DELETE"},
        {"BREW", "/mcp", false, 405, "", "POST,GET,HEAD,DELETE"},
        {"GET", "/health", false, 200, "ok", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto r = client.send(c.method, c.target, c.signed_in ? auth : HeaderList{});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200 || c.status == 404) {
            EXPECT_EQ(r.body, c.body);
        }
        EXPECT_EQ(r.header("allow").value_or(""), c.allow);
    }
}

TEST(HttpRouting, AnUnreadablePathParameterIsQuotedWithoutItsControlCharacters) {
    TestServer server(app_router());
    Client client(server.endpoint());
    // NUL, ESC, markup, and NEL (a C1 control in UTF-8).
    auto r = client.send("GET", "/api/world/agents/%00%1b%5B31m%3Cb%3E%C2%85x", {{"authorization", "yes"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Invalid path parameter {id}: not a UUID: \"\\u0000\\u001b[31m<b>\\u0085x\"");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
}

TEST(HttpRouting, HeadAnswersLikeGetWithoutBody) {
    TestServer server(app_router());
    Client client(server.endpoint());
    auto r = client.send("HEAD", "/api/tasks", {{"authorization", "yes"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("content-length"), "5");
    EXPECT_EQ(r.header("x-method"), "HEAD");
    // The connection is still in step: the next answer is the next request's.
    EXPECT_EQ(client.send("GET", "/health").body, "ok");
}

TEST(HttpRouting, RouteLayersSeeTheTemplateAndOnlyMatchedRoutes) {
    TestServer server(app_router());
    Client client(server.endpoint());
    auto matched = client.send("GET", std::string("/api/world/agents/") + kId, {{"authorization", "yes"}});
    EXPECT_EQ(matched.header("x-route"), "/api/world/agents/{id}");
    EXPECT_EQ(matched.header("x-method"), "GET");
    auto not_allowed = client.send("PUT", "/mcp");
    EXPECT_EQ(not_allowed.status, 405);
    EXPECT_FALSE(not_allowed.header("x-route"));
    auto unknown = client.send("GET", "/nowhere");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_FALSE(unknown.header("x-route"));
}

TEST(HttpRouting, TagsAndSharedStateStayWithTheirRoute) {
    TestServer server(app_router());
    Client client(server.endpoint());
    EXPECT_EQ(client.send("GET", "/api/tasks/7", {{"authorization", "yes"}}).header("x-kind"), "closed");
    EXPECT_FALSE(client.send("GET", "/api/tasks", {{"authorization", "yes"}}).header("x-kind"));

    for (const auto& r : app_router().routes()) {
        const Kind* kind = r.tag<Kind>();
        EXPECT_EQ(kind != nullptr, r.path == "/api/tasks/{n}") << r.path;
    }

    // The router keeps the one pointer it was given: the state lives as long as the router does.
    auto state = std::make_shared<const State>(State{"once"});
    {
        Router r;
        r.get<find_task>("/tasks/{n}", state);
        EXPECT_EQ(state.use_count(), 2);
    }
    EXPECT_EQ(state.use_count(), 1);
}

}  // namespace
