// What a signed-in caller may do: the minimum level of each route, the per-agent needs and who
// meets them, the view cache, and the three person-facing layers together on the real router.
#include "api/src/access/agent_guard.hpp"
#include "api/src/access/roles.hpp"
#include "api/src/serving/router.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/http_test_support.hpp"
#include "shared/src/agents/agents.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using access::Need;
using access::Subject;
using access::Role;
using core::http::Method;
using nubo::testing::LogCapture;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

TEST(RoleCheck, MinimumLevelsOfRoutes) {
    struct Case {
        Method method;
        std::string_view route;
        Role role;
    };
    const Case cases[] = {
        {Method::get, "/api/world/rules", Role::read},
        {Method::post, "/api/world/rules", Role::write},
        {Method::get, "/api/world/agents", Role::view},
        {Method::get, "/api/world/me", Role::view},
        {Method::patch, "/api/world/me", Role::view},
        {Method::get, "/api/world/reports/find", Role::view},
        {Method::get, "/api/world/reports/{id}/revisions/{revision}", Role::view},
        {Method::post, "/api/world/tokens", Role::view},
        {Method::delete_, "/api/world/tokens/{id}", Role::view},
        {Method::post, "/api/world/channels/{id}/read", Role::read},
        {Method::get, "/api/world/quick", Role::write},
        {Method::get, "/api/world/agents/{id}/messages", Role::write},
        {Method::get, "/api/world/agents/{id}/messages/{message_id}/replies", Role::write},
        {Method::get, "/api/world/agents/{id}", Role::read},
        {Method::get, "/api/world/shared-keys", Role::admin},
        {Method::put, "/api/world/shared-keys/{name}/agents", Role::admin},
        {Method::delete_, "/api/world/skills/{id}", Role::admin},
        {Method::get, "/api/world/skills", Role::read},
        {Method::get, "/api/users", Role::read},
        {Method::get, "/api/config", Role::read},
        // A rule names the template, never a path.
        {Method::get, "/api/world/reports/abc/revisions/3", Role::read},
        // HEAD is no GET: it gets the default of any other method.
        {Method::head, "/api/world/agents", Role::write},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access::min_role(c.method, c.route), c.role) << core::http::method_name(c.method) << " " << c.route;

    EXPECT_TRUE(access::works_without_org(Method::get, "/api/world/me"));
    EXPECT_TRUE(access::works_without_org(Method::get, "/api/config"));
    EXPECT_FALSE(access::works_without_org(Method::patch, "/api/world/me"));
    EXPECT_FALSE(access::works_without_org(Method::get, "/api/world/agents"));

    EXPECT_TRUE(access::posts_a_message(Method::post, "/api/world/agents/{id}/messages"));
    EXPECT_TRUE(access::posts_a_message(Method::post, "/api/world/tasks/{id}/room/messages"));
    EXPECT_TRUE(access::posts_a_message(Method::post, "/api/world/agents/{id}/quick"));
    EXPECT_FALSE(access::posts_a_message(Method::get, "/api/world/agents/{id}/messages"));
    EXPECT_FALSE(access::posts_a_message(Method::post, "/api/world/agents/{id}/messages/{message_id}/rewind"));
}

TEST(AgentGuard, NeedsOfGuardedRoutes) {
    struct Case {
        Method method;
        std::string_view route;
        Subject subject;
        Need need;
    };
    const Case cases[] = {
        {Method::get, "/api/world/agents/{id}", Subject::agent, Need::see},
        {Method::patch, "/api/world/agents/{id}", Subject::agent, Need::manage},
        {Method::get, "/api/world/agents/{id}/messages", Subject::agent, Need::use},
        {Method::post, "/api/world/agents/{id}/messages", Subject::agent, Need::use},
        {Method::patch, "/api/world/agents/{id}/messages/{message_id}", Subject::agent, Need::use},
        {Method::get, "/api/world/agents/{id}/messages/{message_id}/replies", Subject::agent, Need::use},
        {Method::post, "/api/world/agents/{id}/messages/{message_id}/rewind", Subject::agent, Need::manage},
        {Method::get, "/api/world/agents/{id}/context", Subject::agent, Need::use},
        {Method::patch, "/api/world/agents/{id}/context", Subject::agent, Need::manage},
        {Method::post, "/api/world/agents/{id}/fork", Subject::agent, Need::use},
        {Method::put, "/api/world/agents/{id}/subscriptions", Subject::agent, Need::manage},
        {Method::get, "/api/world/agents/{id}/watches", Subject::agent, Need::use},
        {Method::delete_, "/api/world/agents/{id}/watches/{watch_id}", Subject::agent, Need::manage},
        {Method::get, "/api/world/agents/{id}/runner", Subject::agent, Need::use},
        {Method::get, "/api/world/agents/{id}/crew-preview", Subject::agent, Need::use},
        {Method::get, "/api/world/agents/{id}/schedules", Subject::agent, Need::manage},
        {Method::post, "/api/world/agents/{id}/feeds/{feed_id}/secret/reveal", Subject::agent, Need::manage},
        {Method::get, "/api/world/runs/{id}/text", Subject::run, Need::manage},
        {Method::post, "/api/world/sessions/{id}/review", Subject::session, Need::manage},
        // A method the route does not serve is held to the strictest need before its 405.
        {Method::get, "/api/world/agents/{id}/tidy", Subject::agent, Need::manage},
        {Method::head, "/api/world/agents/{id}/messages", Subject::agent, Need::manage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::http::method_name(c.method)) + " " + std::string(c.route));
        auto rule = access::guard_for(c.method, c.route);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->subject, c.subject);
        EXPECT_EQ(rule->param, "id");
        EXPECT_EQ(rule->need, c.need);
    }
    EXPECT_FALSE(access::guard_for(Method::get, "/api/world/sessions"));
    EXPECT_FALSE(access::guard_for(Method::get, "/api/world/agents"));
    EXPECT_FALSE(access::guard_for(Method::get, "/api/world/agents/abc")) << "a path is no template";
}

TEST(AgentGuard, WhoMeetsWhichNeed) {
    const Uuid org = core::new_uuid(), me = core::new_uuid(), someone = core::new_uuid();
    auto viewer = [&](Role role) { return orgs::Viewer{me, org, orgs::OrgRole::member, role, false}; };
    auto agent = [&](std::optional<Uuid> owner, std::string visibility, std::optional<Uuid> in = std::nullopt) {
        return agents::WorldAgent{.id = core::new_uuid(), .owner_user_id = owner, .visibility = std::move(visibility),
                                 .org_id = in ? in : org};
    };
    struct Case {
        const char* what;
        Role role;
        agents::WorldAgent agent;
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

constexpr std::string_view kStandIn = R"({"error":"not_built","message":"This is not available yet."})";

// The people and agents of an organisation, and the real router over them: a request that passes
// the layers reaches the stand-in of its route (501).
class Layers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        other_org_ = make.org();
        int n = 0;
        for (auto [who, role] : {std::pair<Uuid*, const char*>{&owner_, "owner"}, {&member_, "member"},
                                 {&colleague_, "member"}, {&guest_, "guest"}}) {
            *who = make.person({.name = role, .email = "person" + std::to_string(++n) + "@acme.test"});
            make.member(acme_, *who, role);
        }
        auto dead = make.org();
        world_->conn.exec("UPDATE orgs SET suspended_at = NOW() WHERE id = $1", dead).value();
        homeless_ = make.person({.name = "Homeless", .email = "h@dead.test"});
        make.member(dead, homeless_, "member");

        private_ = make.agent({.owner = colleague_, .org = acme_, .visibility = "private"});
        public_ = make.agent({.owner = colleague_, .org = acme_, .visibility = "public"});
        own_ = make.agent({.owner = member_, .org = acme_, .visibility = "private"});
        foreign_ = make.agent({.org = other_org_, .visibility = "public"});
        private_session_ = make.session(private_, {.role = "aside"});
        private_run_ = make.run(private_session_, private_, {.kind = "aside"});
        own_session_ = make.session(own_, {.role = "aside"});
        own_run_ = make.run(own_session_, own_, {.kind = "aside"});
    }
    static void TearDownTestSuite() { delete world_; }

    nubo::testing::Sent as(const Uuid& user, std::string_view method, const std::string& target,
                           std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
        headers.emplace_back("cookie", nubo::testing::session_cookie(user));
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, method, target, headers, std::move(body));
    }
    static std::string agent_path(const Uuid& agent, std::string_view rest = "") {
        return "/api/world/agents/" + core::to_string(agent) + std::string(rest);
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, other_org_, owner_, member_, colleague_, guest_, homeless_;
    static inline Uuid private_, public_, own_, foreign_, private_session_, private_run_, own_session_, own_run_;
};

TEST_F(Layers, SignInAndRoleDecideBeforeTheHandler) {
    auto none = nubo::testing::send(world_->router, "GET", "/api/world/rules");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, "");

    EXPECT_EQ(as(guest_, "GET", "/api/world/rules").status, 200);
    auto refused = as(guest_, "POST", "/api/world/rules", {}, "{}");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(as(member_, "POST", "/api/world/rules", {}, "{}").status, 422) << "admitted: the body reader refuses";
    EXPECT_EQ(as(owner_, "GET", "/api/world/shared-keys").status, 501);
    EXPECT_EQ(as(member_, "GET", "/api/world/shared-keys").status, 403);

    // Without an organisation only the own profile is open.
    EXPECT_EQ(as(homeless_, "GET", "/api/world/me").body, kStandIn);
    EXPECT_EQ(as(homeless_, "GET", "/api/world/agents").status, 403);
}

TEST_F(Layers, RefusedMessagePostsAreLogged) {
    LogCapture log;
    auto post = agent_path(public_, "/messages");
    EXPECT_EQ(as(member_, "POST", post, {}, "[1]").status, 422);
    EXPECT_EQ(as(member_, "POST", post, {}, R"({"body":"hi"})").status, 201);
    EXPECT_EQ(as(guest_, "POST", post, {}, R"({"body":"hi"})").status, 403);
    EXPECT_EQ(as(guest_, "GET", agent_path(public_, "/messages")).status, 403);

    auto logged = log.with_message("message not sent");
    ASSERT_EQ(logged.size(), 2u) << "4xx answers to posts alone";
    EXPECT_EQ(logged[0].fields["status"], "422");
    EXPECT_EQ(logged[0].fields["reason"], "unreadable request body");
    EXPECT_EQ(logged[0].fields["path"], post);
    EXPECT_EQ(logged[0].fields["user"], core::to_string(member_));
    EXPECT_EQ(logged[1].fields["status"], "403");
    EXPECT_EQ(logged[1].fields["reason"], "role too low");
}

TEST_F(Layers, AgentsAreSeenAndUsedAsTheirOwnersAllow) {
    auto run_path = [](const Uuid& run) { return "/api/world/runs/" + core::to_string(run) + "/text"; };
    auto session_path = [](const Uuid& s) { return "/api/world/sessions/" + core::to_string(s) + "/runs"; };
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
        {"a method the route lacks needs managing", &member_, "GET", agent_path(public_, "/tidy"), 403},
        {"and is then refused by the router", &member_, "GET", agent_path(own_, "/tidy"), 405},
        {"a run of a hidden agent", &member_, "GET", run_path(private_run_), 404},
        {"an own run", &member_, "GET", run_path(own_run_), 200},
        {"a session of a hidden agent", &member_, "GET", session_path(private_session_), 404},
        {"an own session", &member_, "GET", session_path(own_session_), 200},
        {"no such session", &owner_, "GET", session_path(core::new_uuid()), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = as(*c.user, c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403 || c.status == 404) {
            EXPECT_EQ(r.body, "");
        }
    }
    // A run that does not exist is not found, by the guard or by the handler.
    auto missing = as(member_, "GET", run_path(core::new_uuid()));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
}

TEST_F(Layers, APersonArrivingInAnOrganisationBringsTheirMainAgentAlong) {
    auto& make = world_->make;
    auto& conn = world_->conn;
    auto mover = make.person({.name = "Mover", .email = "mover@acme.test"});
    auto left = make.org();
    make.member(left, mover, "member");
    auto main = make.agent({.owner = mover, .org = left, .slug = "mover-main"});
    conn.exec("UPDATE org_members SET main_agent_id = $3 WHERE org_id = $1 AND user_id = $2", left, mover, main).value();
    conn.exec("UPDATE orgs SET suspended_at = NOW() WHERE id = $1", left).value();
    make.member(acme_, mover, "member");

    EXPECT_EQ(as(mover, "GET", "/api/world/rules").status, 200);
    auto here = conn.query_scalar<std::optional<Uuid>>(
                        "SELECT main_agent_id FROM org_members WHERE org_id = $1 AND user_id = $2", acme_, mover)
                    .value();
    ASSERT_TRUE(here);
    EXPECT_NE(*here, main);
    EXPECT_EQ(conn.query_scalar<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", *here).value(), acme_);
}

TEST_F(Layers, OverARealConnection) {
    nubo::testing::http::TestServer server(serving::build_router(world_->state));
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
    EXPECT_EQ(me.status, 501);
    EXPECT_EQ(me.body, kStandIn);

    const nubo::testing::http::HeaderList json = {{"cookie", chunks}, {"content-type", "application/json"}};
    auto with = [&](std::string name, std::string value) {
        auto headers = json;
        headers.emplace_back(std::move(name), std::move(value));
        return headers;
    };
    EXPECT_EQ(client.send("POST", "/api/world/rules", with("sec-fetch-site", "same-site"), "{}").status, 403);
    auto bearer = with("sec-fetch-site", "same-site");
    bearer.emplace_back("authorization", "x");
    EXPECT_EQ(client.send("POST", "/api/world/rules", bearer, "{}").status, 403);
    EXPECT_EQ(client.send("POST", "/api/world/rules", with("sec-fetch-site", "same-origin"), "{}").status, 422);
}

}  // namespace
