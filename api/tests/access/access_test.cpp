// What a signed-in caller may do: the minimum level of each route, the per-agent needs and who
// meets them, the view cache, and the three person-facing layers together on a few routes.
#include "api/src/access.hpp"
#include "api/src/auth.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/http_test_support.hpp"
#include "shared/src/world/agents.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using access::Need;
using orgs::Role;
using core::http::Method;
using core::http::Request;
using core::http::Response;
using nubo::testing::LogCapture;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

TEST(RoleCheck, MinimumLevelsOfRoutes) {
    struct Case {
        Method method;
        std::string_view path;
        Role role;
    };
    const Case cases[] = {
        {Method::get, "/world/rules", Role::read},
        {Method::post, "/world/rules", Role::write},
        {Method::get, "/world/agents", Role::view},
        {Method::get, "/world/me", Role::view},
        {Method::patch, "/world/me", Role::view},
        {Method::get, "/world/reports/find", Role::view},
        {Method::get, "/world/reports/abc/revisions/3", Role::view},
        {Method::post, "/world/tokens", Role::view},
        {Method::delete_, "/world/tokens/abc", Role::view},
        {Method::post, "/world/channels/abc/read", Role::read},
        {Method::get, "/world/quick", Role::write},
        {Method::get, "/world/agents/abc/messages", Role::write},
        {Method::get, "/world/agents/abc/messages/def/replies", Role::write},
        {Method::get, "/world/agents/abc", Role::read},
        {Method::get, "/world/shared-keys", Role::admin},
        {Method::put, "/world/shared-keys/abc/agents", Role::admin},
        {Method::delete_, "/world/skills/abc", Role::admin},
        {Method::get, "/world/skills", Role::read},
        {Method::get, "/users", Role::read},
        {Method::get, "/config", Role::read},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access::min_role(c.method, c.path), c.role) << core::http::method_name(c.method) << " " << c.path;

    EXPECT_EQ(access::checked_path("/api/world/me//"), "/world/me");
    EXPECT_TRUE(access::works_without_org(Method::get, "/world/me"));
    EXPECT_TRUE(access::works_without_org(Method::get, "/config"));
    EXPECT_FALSE(access::works_without_org(Method::patch, "/world/me"));
    EXPECT_FALSE(access::works_without_org(Method::get, "/world/agents"));

    EXPECT_TRUE(access::posts_a_message(Method::post, "/world/agents/x/messages"));
    EXPECT_TRUE(access::posts_a_message(Method::post, "/world/tasks/x/room/messages"));
    EXPECT_TRUE(access::posts_a_message(Method::post, "/world/agents/x/quick"));
    EXPECT_FALSE(access::posts_a_message(Method::get, "/world/agents/x/messages"));
    EXPECT_FALSE(access::posts_a_message(Method::post, "/world/agents/x/messages/y/rewind"));
}

TEST(AgentGuard, NeedsOfAgentRoutes) {
    struct Case {
        std::vector<std::string_view> after;
        bool get;
        Need need;
    };
    const Case cases[] = {
        {{}, true, Need::see},
        {{}, false, Need::manage},
        {{"messages"}, true, Need::use},
        {{"messages"}, false, Need::use},
        {{"messages", "m"}, false, Need::use},
        {{"messages", "m", "replies"}, true, Need::use},
        {{"messages", "m", "rewind"}, false, Need::manage},
        {{"context"}, true, Need::use},
        {{"context"}, false, Need::manage},
        {{"fork"}, false, Need::use},
        {{"subscriptions"}, false, Need::manage},
        {{"watches"}, true, Need::use},
        {{"watches", "w"}, false, Need::manage},
        {{"runner"}, true, Need::use},
        {{"crew-preview"}, true, Need::use},
        {{"schedules"}, true, Need::manage},
        {{"feeds", "f", "items"}, true, Need::manage},
    };
    for (const auto& c : cases) {
        std::string what;
        for (auto s : c.after) what += "/" + std::string(s);
        EXPECT_EQ(access::world_agent_need(c.after, c.get), c.need) << (c.get ? "GET " : "other ") << what;
    }
}

TEST(AgentGuard, WhoMeetsWhichNeed) {
    const Uuid org = core::new_uuid(), me = core::new_uuid(), someone = core::new_uuid();
    auto viewer = [&](Role role) { return orgs::Viewer{me, org, orgs::OrgRole::member, role, false}; };
    auto agent = [&](std::optional<Uuid> owner, std::string visibility, std::optional<Uuid> in = std::nullopt) {
        return world::WorldAgent{core::new_uuid(), "ada", "claude", "opus", owner, std::move(visibility), in ? in : org, {}};
    };
    struct Case {
        const char* what;
        Role role;
        world::WorldAgent agent;
        bool see, use, manage;
    };
    const Case cases[] = {
        {"admin, private", Role::admin, agent(someone, "private"), true, true, true},
        {"writer, someone's public", Role::write, agent(someone, "public"), true, true, false},
        {"writer, own private", Role::write, agent(me, "private"), true, true, true},
        {"writer, ownerless public", Role::write, agent(std::nullopt, "public"), true, true, false},
        {"reader, own", Role::read, agent(me, "public"), true, false, false},
        {"admin, other organisation", Role::admin, agent(someone, "public", core::new_uuid()), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(access::agent_allows(Need::see, viewer(c.role), c.agent), c.see);
        EXPECT_EQ(access::agent_allows(Need::use, viewer(c.role), c.agent), c.use);
        EXPECT_EQ(access::agent_allows(Need::manage, viewer(c.role), c.agent), c.manage);
    }
    EXPECT_FALSE(access::agent_visible(viewer(Role::write), agent(someone, "private")));
    EXPECT_TRUE(access::agent_visible(viewer(Role::admin), agent(someone, "private")));
    EXPECT_FALSE(access::agent_visible(viewer(Role::admin), agent(someone, "public", core::new_uuid())));
    auto lost = viewer(Role::admin);
    lost.org_id.reset();
    EXPECT_FALSE(access::agent_visible(lost, agent(me, "public")));
}

TEST(ViewCache, ViewsLiveTwentySeconds) {
    access::ViewCache cache;
    const Uuid user = core::new_uuid();
    auto t0 = access::ViewCache::Clock::now();
    EXPECT_FALSE(cache.get(user, t0));
    cache.put(user, orgs::Viewer::without_org(user, true), t0);
    EXPECT_TRUE(cache.get(user, t0 + std::chrono::milliseconds(19'999)));
    EXPECT_FALSE(cache.get(user, t0 + std::chrono::seconds(20)));
    cache.put(user, orgs::Viewer::without_org(user, false), t0 + std::chrono::seconds(20));
    auto fresh = cache.get(user, t0 + std::chrono::seconds(21));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->instance_admin);
}

core::Task<Response> whoami(Request& req) {
    const auto* viewer = req.extension<orgs::Viewer>();
    co_return Response::text(std::string(orgs::role_name(*req.extension<Role>())) + " " +
                             core::to_string(viewer->user_id));
}

// Answers with the status the test asks for, as a message handler refusing a post would.
core::Task<Response> answer_as_asked(Request& req) {
    auto asked = req.header("x-answer");
    co_return Response(asked ? std::stoi(std::string(*asked)) : 201);
}

core::Task<Response> run_text(Request&) { co_return Response::text("run text"); }

class Layers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld(TestWorld::make());
        auto& w = *world_;
        acme_ = w.add_org("acme");
        other_org_ = w.add_org("other");
        int n = 0;
        for (auto [who, role] : {std::pair<Uuid*, const char*>{&owner_, "owner"}, {&member_, "member"},
                                 {&colleague_, "member"}, {&guest_, "guest"}}) {
            *who = w.add_user(role, "person" + std::to_string(++n) + "@acme.test");
            w.add_member(acme_, *who, role);
        }
        auto dead = w.add_org("dead");
        w.conn.exec("UPDATE orgs SET suspended_at = NOW() WHERE id = $1", dead).value();
        homeless_ = w.add_user("Homeless", "h@dead.test");
        w.add_member(dead, homeless_, "member");

        private_ = w.add_agent(acme_, colleague_, "private");
        public_ = w.add_agent(acme_, colleague_, "public");
        own_ = w.add_agent(acme_, member_, "private");
        foreign_ = w.add_agent(other_org_, std::nullopt, "public");
        private_run_ = w.add_run(private_);
        own_run_ = w.add_run(own_);

        router_ = new core::http::Router(nubo::testing::person_router(w.state, [](core::http::Router& r) {
            r.get("/world/rules", whoami);
            r.post("/world/rules", whoami);
            r.get("/world/me", whoami);
            r.get("/world/agents", whoami);
            r.get("/world/agents/{id}", whoami);
            r.get("/world/agents/{id}/messages", whoami);
            r.post("/world/agents/{id}/messages", answer_as_asked);
            r.get("/world/agents/{id}/schedules", whoami);
            r.get("/world/runs/{id}/text", run_text);
            r.get("/world/sessions/{id}/runs", whoami);
        }));
    }
    static void TearDownTestSuite() {
        delete router_;
        delete world_;
    }

    nubo::testing::Sent as(const Uuid& user, std::string_view method, const std::string& target,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("cookie", nubo::testing::session_cookie(user));
        return nubo::testing::send(*router_, method, target, headers);
    }
    static std::string agent_path(const Uuid& agent, std::string_view rest = "") {
        return "/api/world/agents/" + core::to_string(agent) + std::string(rest);
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline core::http::Router* router_ = nullptr;
    static inline Uuid acme_, other_org_, owner_, member_, colleague_, guest_, homeless_;
    static inline Uuid private_, public_, own_, foreign_, private_run_, own_run_;
};

TEST_F(Layers, SignInAndRoleDecideBeforeTheHandler) {
    auto none = nubo::testing::send(*router_, "GET", "/api/world/rules");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, "");

    auto read = as(guest_, "GET", "/api/world/rules");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "read " + core::to_string(guest_));
    auto refused = as(guest_, "POST", "/api/world/rules");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(as(member_, "POST", "/api/world/rules").body, "write " + core::to_string(member_));
    EXPECT_EQ(as(owner_, "GET", "/api/world/rules").body, "admin " + core::to_string(owner_));

    // Without an organisation only the own profile is open.
    EXPECT_EQ(as(homeless_, "GET", "/api/world/me").body, "view " + core::to_string(homeless_));
    EXPECT_EQ(as(homeless_, "GET", "/api/world/agents").status, 403);
}

TEST_F(Layers, RefusedMessagePostsAreLogged) {
    LogCapture log;
    auto post = agent_path(public_, "/messages");
    EXPECT_EQ(as(member_, "POST", post, {{"x-answer", "429"}}).status, 429);
    EXPECT_EQ(as(member_, "POST", post, {{"x-answer", "507"}}).status, 507);
    EXPECT_EQ(as(member_, "POST", post).status, 201);
    EXPECT_EQ(as(guest_, "POST", post).status, 403);
    EXPECT_EQ(as(guest_, "GET", agent_path(public_, "/messages")).status, 403);

    auto logged = log.with_message("message not sent");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].fields["status"], "429");
    EXPECT_EQ(logged[0].fields["reason"], "message rate limit");
    EXPECT_EQ(logged[0].fields["path"], post);
    EXPECT_EQ(logged[0].fields["user"], core::to_string(member_));
    EXPECT_EQ(logged[1].fields["status"], "403");
    EXPECT_EQ(logged[1].fields["reason"], "role too low");
}

TEST_F(Layers, AgentsAreSeenAndUsedAsTheirOwnersAllow) {
    struct Case {
        const char* what;
        Uuid* user;
        std::string method;
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"someone else's private agent is hidden", &member_, "GET", agent_path(private_, "/messages"), 404},
        {"a public agent can be talked to", &member_, "GET", agent_path(public_, "/messages"), 200},
        {"but not managed", &member_, "GET", agent_path(public_, "/schedules"), 403},
        {"an own agent can be managed", &member_, "GET", agent_path(own_, "/schedules"), 200},
        {"an admin manages every agent", &owner_, "GET", agent_path(private_, "/schedules"), 200},
        {"but not another organisation's", &owner_, "GET", agent_path(foreign_), 404},
        {"a guest sees a public agent", &guest_, "GET", agent_path(public_), 200},
        {"no such agent", &owner_, "GET", agent_path(core::new_uuid()), 404},
        {"not an id", &owner_, "GET", "/api/world/agents/not-a-uuid/messages", 404},
        {"a run of a hidden agent", &member_, "GET", "/api/world/runs/" + core::to_string(private_run_) + "/text", 404},
        {"an own run", &member_, "GET", "/api/world/runs/" + core::to_string(own_run_) + "/text", 200},
        {"no such session", &owner_, "GET", "/api/world/sessions/" + core::to_string(core::new_uuid()) + "/runs", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = as(*c.user, c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(r.body, "");
        }
    }
    // The handler answers for a run that does not exist.
    EXPECT_EQ(as(member_, "GET", "/api/world/runs/" + core::to_string(core::new_uuid()) + "/text").body, "run text");
}

TEST_F(Layers, OverARealConnection) {
    nubo::testing::http::TestServer server(nubo::testing::person_router(world_->state, [](core::http::Router& r) {
        r.get("/world/me", whoami);
        r.post("/world/rules", whoami);
    }));
    nubo::testing::http::Client client(server.endpoint());
    auto anonymous = client.send("GET", "/api/world/me");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, "");

    // A large session arrives in numbered pieces of the secure cookie.
    auto token = nubo::testing::session_token(nubo::testing::session_claims(member_, nubo::testing::unix_now() + 60),
                                              nubo::testing::kAuthSecret, "__Secure-authjs.session-token");
    auto third = token.size() / 3;
    std::string chunks = "__Secure-authjs.session-token.2=" + token.substr(2 * third) +
                         "; __Secure-authjs.session-token.0=" + token.substr(0, third) +
                         "; __Secure-authjs.session-token.1=" + token.substr(third, third);
    auto me = client.send("GET", "/api/world/me", {{"cookie", chunks}});
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.body, "write " + core::to_string(member_));

    EXPECT_EQ(client.send("POST", "/api/world/rules", {{"cookie", chunks}, {"sec-fetch-site", "same-site"}}).status,
              403);
    EXPECT_EQ(client
                  .send("POST", "/api/world/rules",
                        {{"cookie", chunks}, {"sec-fetch-site", "same-site"}, {"authorization", "x"}})
                  .status,
              403);
    EXPECT_EQ(client.send("POST", "/api/world/rules", {{"cookie", chunks}, {"sec-fetch-site", "same-origin"}}).status,
              200);
}

}  // namespace
