// The route table as the server mounts it: its size and shape, the body limits, the access rules
// and credential kinds that name its routes, the refusals its extractors make before any handler
// runs, the stand-in's answer, and the script that lists the routes still bound to the stand-in.
#include "api/src/access/agent_guard.hpp"
#include "api/src/access/roles.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/serving/router.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/http_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace nubo::core::http;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;
using nubo::testing::http::Client;
using nubo::testing::http::HeaderList;
using nubo::testing::http::TestServer;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

std::string key(Method method, std::string_view path) {
    return std::string(method_name(method)) + " " + std::string(path);
}
std::string key(const RouteInfo& r) { return key(r.method, r.path); }

bool is_stand_in(const RouteInfo& r) { return r.label == nubo::routes::kNotBuiltLabel; }

// A JSON object whose text is exactly `size` bytes.
std::string json_of_size(std::size_t size) {
    const std::string head = R"({"a":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

constexpr const char* kId = "0b7f7d3e-4c55-4a5e-9f1e-2a9d3c8e1f00";
constexpr const char* kStandInBody = R"({"error":"not_built","message":"This is not available yet."})";

// The router as served, and a signed-in owner of an organisation with an agent of their own, so
// that person-facing requests pass the layers and reach their stand-ins.
class RouteTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto org = world_->make.org();
        owner_ = world_->make.person({.email = "owner@table.test"});
        world_->make.member(org, owner_, "owner");
        agent_ = nubo::core::to_string(world_->make.agent({.owner = owner_, .org = org}));
    }
    static void TearDownTestSuite() { delete world_; }

    static HeaderList signed_in(HeaderList headers = {}) {
        headers.emplace_back("cookie", nubo::testing::session_cookie(owner_));
        return headers;
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline nubo::Uuid owner_;
    static inline std::string agent_;
};

TEST_F(RouteTable, HoldsEveryRegistrationOnceWithItsGroupAndLimit) {
    auto routes = world_->router.routes();
    std::set<std::string> paths, keys;
    std::map<std::string, int> per_group;
    for (const auto& r : routes) {
        paths.insert(r.path);
        EXPECT_TRUE(keys.insert(key(r)).second) << key(r) << " registered twice";
        ++per_group[r.group];
    }
    EXPECT_EQ(routes.size(), 275u);
    EXPECT_EQ(paths.size(), 217u);
    EXPECT_EQ(per_group, (std::map<std::string, int>{{"person", 241}, {"runner", 21}, {"tool", 3}, {"public", 10}}));

    const std::map<std::string, std::size_t> own_limits = {
        {"POST /api/world/dictation/transcribe", 16'777'216},
        {"POST /api/world/uploads", 10'489'856},
        {"POST /api/world/environment/import", 8'388'608},
        {"POST /api/world/practice/{id}/ready", 3'080'192},
        {"POST /api/runner/leases/{lease_id}/media", 26'218'496},
        {"POST /webhooks/feeds/{token}", 262'144},
        {"POST /mcp", 1'048'576},
        {"GET /mcp", 1'048'576},
        {"DELETE /mcp", 1'048'576},
    };
    for (const auto& r : routes) {
        auto own = own_limits.find(key(r));
        EXPECT_EQ(r.body_limit, own == own_limits.end() ? 2 * kMiB : own->second) << key(r);
    }
    for (const auto& [k, limit] : own_limits) EXPECT_TRUE(keys.contains(k)) << k;
}

TEST_F(RouteTable, AccessRulesAndCredentialsNameItsRoutes) {
    std::map<std::string, RouteInfo> person;
    for (const auto& r : world_->router.routes()) {
        if (r.group == "person") person.emplace(key(r), r);
        // Each runner route says which credential it takes; nothing else does.
        EXPECT_EQ(r.tag<nubo::routes::Credential>() != nullptr, r.group == "runner") << key(r);
    }
    for (const auto& rule : nubo::access::role_rules())
        EXPECT_TRUE(person.contains(key(rule.method, rule.route))) << "role rule for " << key(rule.method, rule.route);
    for (const auto& rule : nubo::access::guard_rules()) {
        auto route = person.find(key(rule.method, rule.route));
        ASSERT_NE(route, person.end()) << "guard rule for " << key(rule.method, rule.route);
        EXPECT_NE(route->second.path.find("{" + std::string(rule.param) + "}"), std::string::npos) << route->first;
    }
    // Nothing that names an agent, a run or a session escapes the guard.
    for (const auto& [k, r] : person) {
        bool names_one = r.path.starts_with("/api/world/agents/{id}") || r.path.starts_with("/api/world/runs/{id}") ||
                         r.path.starts_with("/api/world/sessions/{id}");
        auto rule = nubo::access::guard_for(r.method, r.path);
        EXPECT_EQ(rule && rule->method == r.method, names_one) << k;
    }
}

TEST_F(RouteTable, ExtractorsRefuseBeforeTheStandInAnswers) {
    TestServer server(nubo::serving::build_router(world_->state));
    Client client(server.endpoint());
    const std::string id = kId;
    const HeaderList json = signed_in({{"content-type", "application/json"}});
    const HeaderList none = signed_in();
    const HeaderList upgrade{{"connection", "upgrade"},
                             {"upgrade", "websocket"},
                             {"sec-websocket-version", "13"},
                             {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    struct Case {
        const char* method;
        std::string target;
        HeaderList headers;
        std::string body;
        int status;
        std::string allow = "";
    };
    const Case cases[] = {
        {"GET", "/api/world/me", none, "", 501},
        // An agent path that names no agent is the per-agent guard's to refuse.
        {"GET", "/api/world/agents/not-a-uuid", none, "", 404},
        // Channel message ids are integers, agent message ids UUIDs.
        {"PATCH", "/api/world/channels/" + id + "/messages/42", json, "{}", 422},
        {"PATCH", "/api/world/channels/" + id + "/messages/x42", json, "{}", 400},
        {"PATCH", "/api/world/agents/" + agent_ + "/messages/42", json, "{}", 400},
        {"GET", "/api/world/reports/" + id + "/revisions/7", none, "", 501},
        {"GET", "/api/world/reports/" + id + "/revisions/seven", none, "", 400},
        // Text parameters take any text; a UUID beside them must still parse.
        {"GET", "/api/world/messages/any%20text", none, "", 404},
        {"DELETE", "/api/world/environment/wanted/" + id + "/MY_KEY", none, "", 501},
        {"DELETE", "/api/world/environment/wanted/agent/MY_KEY", none, "", 400},
        {"GET", "/api/world/practice/attempts/abc", none, "", 501},
        {"GET", "/api/world/attempts/abc", none, "", 400},
        {"GET", "/api/world/practice/attempts", none, "", 400},
        {"DELETE", "/api/world/tasks/" + id + "/members/agent/" + id, none, "", 404},
        // A static segment wins without falling back to the parameter route.
        {"PUT", "/api/world/environment/choices", json, "{}", 501},
        {"PUT", "/api/world/environment/import", json, "{}", 405, "POST"},
        {"DELETE", "/api/world/environment/choices", none, "", 405, "PUT"},
        {"PATCH", "/api/world/reports/find", json, "{}", 405, "GET,HEAD"},
        {"GET", "/api/world/todos/order", none, "", 405, "POST"},
        // JSON bodies: content type, syntax, then shape.
        {"POST", "/api/world/agents", none, "{}", 415},
        {"POST", "/api/world/agents", json, "{nope", 400},
        {"POST", "/api/world/agents", json, "[1]", 422},
        {"PATCH", "/tasks/" + id, json, "{}", 404},
        {"POST", "/api/world/tasks/" + id + "/room/messages", json, R"({"body":"x"})", 404},
        // Optional bodies are read only with a content type.
        {"POST", "/api/world/assistant", none, "not json", 501},
        {"POST", "/api/world/agents/" + agent_ + "/fork", json, "", 400},
        {"POST", "/api/world/assistant", signed_in({{"content-type", "text/plain"}}), "{}", 415},
        {"POST", "/api/world/starter-team", none, "", 501},
        // Runner bodies are parsed before any token is looked at.
        {"POST", std::string("/api/runner/") + kId + "/heartbeat", json, "{nope", 400},
        {"POST", "/api/runner/leases/" + id + "/mcp", json, "[]", 422},
        // ...and then the credential, before a stand-in answers.
        {"POST", "/api/runner/leases/" + id + "/heartbeat", none, "raw", 401},
        // The two sockets refuse a request that is not an upgrade.
        {"GET", "/api/terminal/socket?ticket=t", none, "", 400},
        {"GET", "/api/runner/" + id + "/terminal/" + id + "/socket", none, "", 400},
        {"GET", "/api/runner/" + id + "/terminal/" + id + "/socket", upgrade, "", 501},
        {"POST", "/webhooks/linear", none, "\xff\xfe", 400},
        {"POST", "/webhooks/clickup", none, "{}", 501},
        {"GET", "/api/page-frame/link/tok", none, "", 501},
        {"GET", "/api/page-frame/link", none, "", 400},
        {"GET", "/api/page-kit.css", none, "", 501},
        {"GET", "/mcp", none, "", 501},
        {"PUT", "/mcp", none, "", 405, "POST,GET,HEAD,DELETE"},
        {"GET", "/api/tasks/", none, "", 404},
        {"GET", "/api", none, "", 404},
        {"GET", "/health", none, "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto r = client.send(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("allow").value_or(""), c.allow);
        if (c.status == 501) {
            EXPECT_EQ(r.body, kStandInBody);
            EXPECT_EQ(r.header("content-type"), "application/json");
        }
    }
    // HEAD reaches the GET route (here: no such upload) and gets no body.
    auto head = client.send("HEAD", "/api/world/uploads/" + id, none);
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.body, "");
}

TEST_F(RouteTable, BodyLimitsHoldToTheByte) {
    TestServer server(nubo::serving::build_router(world_->state));
    const std::string id = kId;
    const HeaderList json = signed_in({{"content-type", "application/json"}});
    struct Case {
        std::string target;
        std::size_t size;
        int status;
    };
    const Case cases[] = {
        {"/api/world/agents", 2 * kMiB, 422},
        {"/api/world/agents", 2 * kMiB + 1, 413},
        {"/api/world/practice/" + id + "/ready", 3'080'192, 501},
        {"/api/world/practice/" + id + "/ready", 3'080'193, 413},
        {"/api/runner/leases/" + id + "/events", 2 * kMiB + 1, 413},
        {"/webhooks/feeds/tok", 256 * kKiB, 501},
        {"/webhooks/feeds/tok", 256 * kKiB + 1, 413},
        // What the feed webhook refuses the tool endpoint takes, up to its own limit.
        {"/webhooks/feeds/tok", 300 * kKiB, 413},
        {"/mcp", 300 * kKiB, 501},
        {"/mcp", kMiB, 501},
        {"/mcp", kMiB + 1, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + std::to_string(c.size));
        Client client(server.endpoint());
        auto r = client.send("POST", c.target, json, json_of_size(c.size));
        EXPECT_EQ(r.status, c.status);
    }
}

// The lines scripts/standins.sh prints, from the route-table program built beside nubo-api.
std::vector<std::string> script_lines() {
    std::filesystem::path root = NUBO_SOURCE_DIR;
    auto program = std::filesystem::path(NUBO_API_BINARY).parent_path() / "route-table";
    auto command = "bash '" + (root / "scripts" / "standins.sh").string() + "' '" + program.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe.get())) != EOF;) {
        if (c == '\n') lines.push_back(std::exchange(line, {}));
        else line += static_cast<char>(c);
    }
    EXPECT_EQ(pclose(pipe.release()), 0) << command;
    return lines;
}

TEST_F(RouteTable, ScriptListsExactlyTheRoutesStillOnTheStandIn) {
    std::vector<std::string> expected;
    for (const auto& r : world_->router.routes())
        if (is_stand_in(r)) expected.push_back(key(r));
    auto listed = script_lines();
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    // /health and /ready are real handlers and stay off the list.
    EXPECT_FALSE(std::binary_search(listed.begin(), listed.end(), "GET /health"));
    EXPECT_FALSE(std::binary_search(listed.begin(), listed.end(), "GET /ready"));
}

}  // namespace
