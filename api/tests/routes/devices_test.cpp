// A person's devices and where their agents run, through the router as mounted: registering,
// the runner credential a device then presents, pausing and revoking with the work they end,
// placing and handing off agents, and what another person's device and a failing database answer.
#include "api/src/routes/runner_auth.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/crypto/digest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

using namespace nubo;
using nlohmann::json;
using nubo::testing::ScopedEnv;
using nubo::testing::Sent;
using nubo::testing::TestWorld;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class Devices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        auto org = make.org();
        owner_ = make.person({.email = "olga@devices.test"});
        make.member(org, owner_, "owner");
        other_ = make.person({.email = "otto@devices.test"});
        make.member(org, other_, "member");
        world_->conn.exec("UPDATE users SET world_role = 'write' WHERE id = ANY($1)", std::vector<Uuid>{owner_, other_})
            .value();
    }
    static void TearDownTestSuite() { delete world_; }

    Sent call(const Uuid& user, std::string_view method, const std::string& target, std::string body = {}) {
        Headers headers{{"cookie", nubo::testing::session_cookie(user)}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, method, target, headers, std::move(body));
    }
    Sent runner_call(const std::string& target, std::optional<std::string> authorization, std::string body = "{}") {
        Headers headers{{"content-type", "application/json"}};
        if (authorization) headers.emplace_back("authorization", *authorization);
        return nubo::testing::send(world_->router, "POST", target, headers, std::move(body));
    }
    // A new device of the user: its id and token.
    std::pair<std::string, std::string> registered(const Uuid& user, const std::string& name = "Box") {
        auto r = call(user, "POST", "/api/world/runners", json{{"name", name}}.dump());
        EXPECT_EQ(r.status, 201) << r.body;
        auto body = json::parse(r.body);
        return {body["runner"]["id"].get<std::string>(), body["token"].get<std::string>()};
    }
    template <class T, class... A>
    T value(std::string_view sql, const A&... args) { return world_->value<T>(sql, args...); }
    void exec(std::string_view sql, const auto&... args) { world_->exec(sql, args...); }

    // A running run of the agent on the device, with one processing inbox item linked to it; with
    // a live lease when `leased`.
    struct Work {
        Uuid run;
        std::int64_t item;
    };
    Work running(const Uuid& agent, const std::string& device, bool leased) {
        auto& make = world_->make;
        auto session = make.session(agent);
        auto run = make.run(session, agent, {.status = "running"});
        auto runner = *core::parse_uuid(device);
        exec("UPDATE session_runs SET runner_id = $2, started_at = NOW(), timeout_secs = 3600 WHERE id = $1", run,
             runner);
        if (leased) {
            auto lease = value<Uuid>(
                "INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at)"
                " VALUES (gen_random_uuid(), $1, $2, sha256(gen_random_uuid()::text::bytea), NOW() + INTERVAL '60 seconds') RETURNING id",
                run, runner);
            exec("UPDATE session_runs SET lease_id = $2 WHERE id = $1", run, lease);
        }
        auto item = value<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, payload, status, attempts) VALUES ($1, 'message', '{}', "
            "'processing', 1) RETURNING id",
            agent);
        exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", run, item);
        return {run, item};
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid owner_, other_;
};

TEST_F(Devices, RegistrationShowsTheTokenOnceAndStoresItsDigest) {
    auto r = call(owner_, "POST", "/api/world/runners", R"({"name":"  Studio  "})");
    ASSERT_EQ(r.status, 201) << r.body;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["runner"]["name"], "Studio");
    EXPECT_EQ(body["runner"]["platform"], "macos");
    EXPECT_EQ(body["runner"]["status"], "offline");
    EXPECT_EQ(body["runner"]["capabilities"], json::object());
    EXPECT_TRUE(body["runner"]["last_seen_at"].is_null());
    EXPECT_EQ(r.body.find(R"({"runner":{"id":)"), 0u) << "the record's own key order";
    auto token = body["token"].get<std::string>();
    EXPECT_EQ(token.size(), 43u);
    auto id = *core::parse_uuid(body["runner"]["id"].get<std::string>());
    EXPECT_EQ(value<core::crypto::Bytes>("SELECT token_hash FROM world_runners WHERE id = $1", id),
              core::crypto::sha256(token));

    auto listed = call(owner_, "GET", "/api/world/runners");
    EXPECT_EQ(listed.body.find(token), std::string::npos);

    const std::pair<const char*, int> bodies[] = {
        {R"({"name":"   "})", 400},
        {R"({"name":"x","platform":""})", 400},
        {R"({"name":"ok","platform":"linux"})", 201},
    };
    for (const auto& [text, status] : bodies) {
        SCOPED_TRACE(text);
        auto answer = call(owner_, "POST", "/api/world/runners", text);
        EXPECT_EQ(answer.status, status);
        if (status == 400) {
            EXPECT_EQ(json::parse(answer.body)["message"], "Runner name or platform is invalid");
        }
    }
    auto long_name = call(owner_, "POST", "/api/world/runners", json{{"name", std::string(81, 'n')}}.dump());
    EXPECT_EQ(long_name.status, 400);
}

TEST_F(Devices, RunnerCredentialIsCheckedBeforeTheStandIn) {
    auto [id, token] = registered(owner_);
    auto [other_id, other_token] = registered(other_);
    const std::string beat = "/api/runner/" + id + "/heartbeat";
    struct Case {
        std::string target;
        std::optional<std::string> authorization;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {beat, std::nullopt, 401, "missing_authorization"},
        {beat, "Runner " + token + "\xc3\xa9", 401, "missing_authorization"},
        {beat, "Runner", 401, "invalid_authorization"},
        {beat, "Runner ", 401, "invalid_authorization"},
        {beat, "runner " + token, 401, "invalid_authorization"},
        {beat, "Runner\t" + token, 401, "invalid_authorization"},
        {beat, "Runner  " + token, 401, "invalid_runner"},
        {beat, "Runner " + other_token, 401, "invalid_runner"},
        {beat, "Runner " + token, 200, nullptr},
        // A lease route takes the token of any device.
        {"/api/runner/leases/" + id + "/events", "Runner " + other_token, 409, "lease_stopped"},
        {"/api/runner/leases/" + id + "/mcp", "Runner " + token, 401, "invalid_authorization"},
        {"/api/runner/leases/" + id + "/mcp", "RunnerMcp " + token, 401, "invalid_mcp_lease"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.authorization.value_or("-"));
        auto body = c.target.ends_with("/events")      ? std::string(R"({"events":[]})")
                    : c.target.ends_with("/heartbeat") ? std::string(R"({"capabilities":{}})")
                                                       : std::string("{}");
        auto r = runner_call(c.target, c.authorization, body);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (!c.code) continue;
        auto answer = json::parse(r.body);
        EXPECT_EQ(answer["error"], c.code);
        if (std::string_view(c.code) == "missing_authorization") {
            EXPECT_EQ(answer["message"], "Authorization is required");
        }
        if (std::string_view(c.code) == "invalid_runner") {
            EXPECT_EQ(answer["message"], "Runner credential is invalid");
        }
    }
    // A paused device still proves itself.
    ASSERT_EQ(call(owner_, "PATCH", "/api/world/runners/" + id, R"({"paused":true})").status, 200);
    EXPECT_EQ(runner_call(beat, "Runner " + token, R"({"capabilities":{}})").status, 200);
}

TEST_F(Devices, PausingEndsTheRunningWorkAndResumingShowsOffline) {
    auto [id, token] = registered(owner_);
    auto agent = world_->make.agent({.owner = owner_});
    auto work = running(agent, id, true);

    auto paused = call(owner_, "PATCH", "/api/world/runners/" + id, R"({"paused":true})");
    ASSERT_EQ(paused.status, 200) << paused.body;
    EXPECT_EQ(json::parse(paused.body)["status"], "paused");
    EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE run_id = $1", work.run), "cancelled");
    EXPECT_EQ(value<std::string>("SELECT status || ':' || error FROM session_runs WHERE id = $1", work.run),
              "failed:runner was paused");
    EXPECT_EQ(value<std::string>("SELECT status || ':' || attempts FROM agent_inbox WHERE id = $1", work.item),
              "pending:1");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'run.failed' AND run_id = $1",
                                  work.run),
              1);

    auto resumed = call(owner_, "PATCH", "/api/world/runners/" + id, R"({"paused":false})");
    EXPECT_EQ(json::parse(resumed.body)["status"], "offline");
    EXPECT_EQ(call(owner_, "PATCH", "/api/world/runners/" + id, R"({"name":" "})").status, 400);
}

TEST_F(Devices, RevokingWaitsForPlacedAgentsAndFailsEveryRunningRun) {
    auto [id, token] = registered(owner_);
    auto agent = world_->make.agent({.owner = owner_});
    exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, *core::parse_uuid(id));
    auto work = running(agent, id, false);
    const std::string beat = "/api/runner/" + id + "/heartbeat";
    ASSERT_EQ(runner_call(beat, "Runner " + token, R"({"capabilities":{}})").status, 200) << "cached now";

    auto refused = call(owner_, "DELETE", "/api/world/runners/" + id);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body),
              (json{{"error", "runner_in_use"}, {"message", "Move this runner's agents before removing the device"}}));

    exec("UPDATE agent_profiles SET runner_id = NULL WHERE id = $1", agent);
    EXPECT_EQ(call(other_, "DELETE", "/api/world/runners/" + id).status, 404);
    EXPECT_EQ(call(owner_, "DELETE", "/api/world/runners/" + id).status, 204);
    auto after = runner_call(beat, "Runner " + token);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(json::parse(after.body)["error"], "invalid_runner");
    EXPECT_EQ(value<std::string>("SELECT status || ':' || error FROM session_runs WHERE id = $1", work.run),
              "failed:runner was revoked");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_inbox WHERE id = $1", work.item), "pending");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'run.failed' AND run_id = $1",
                                  work.run),
              1);
    EXPECT_EQ(call(owner_, "DELETE", "/api/world/runners/" + id).status, 404);
}

TEST_F(Devices, ListingShowsASilentDeviceOfflineAndHidesOthersDevices) {
    auto [id, token] = registered(owner_, "Silent");
    auto [theirs, their_token] = registered(other_, "Theirs");
    exec("UPDATE world_runners SET status = 'online', last_seen_at = NOW() - INTERVAL '80 seconds' WHERE id = $1",
         *core::parse_uuid(id));
    auto listed = json::parse(call(owner_, "GET", "/api/world/runners").body);
    bool seen = false;
    for (const auto& runner : listed) {
        EXPECT_NE(runner["id"], theirs);
        if (runner["id"] == id) {
            seen = true;
            EXPECT_EQ(runner["status"], "offline");
        }
    }
    EXPECT_TRUE(seen);
    auto patched = call(owner_, "PATCH", "/api/world/runners/" + theirs, R"({"name":"mine now"})");
    EXPECT_EQ(patched.status, 404);
    EXPECT_EQ(json::parse(patched.body)["error"], "runner_not_found");
}

TEST_F(Devices, PlacingNeedsAnAgentWithoutHistory) {
    auto [id, token] = registered(owner_);
    auto [theirs, their_token] = registered(other_);
    auto agent = world_->make.agent({.owner = owner_});
    const std::string target = "/api/world/agents/" + core::to_string(agent) + "/runner";

    EXPECT_EQ(json::parse(call(owner_, "GET", target).body), (json{{"runner", nullptr}}));
    auto placed = call(owner_, "PATCH", target, json{{"runner_id", id}}.dump());
    ASSERT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(json::parse(placed.body)["runner"]["id"], id);
    auto foreign = call(owner_, "PATCH", target, json{{"runner_id", theirs}}.dump());
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(json::parse(foreign.body)["message"], "Agent or runner not found");
    EXPECT_EQ(call(other_, "GET", target).status, 404);

    auto session = world_->make.session(agent);
    world_->make.run(session, agent);
    auto refused = call(owner_, "PATCH", target, R"({"runner_id":null})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body)["error"], "session_handoff_required");
    EXPECT_EQ(call(owner_, "PATCH", target, json{{"runner_id", id}}.dump()).status, 200) << "already there";
}

TEST_F(Devices, ADatabaseFailureWhilePlacingIsAFaultNotAMissingAgent) {
    auto [id, token] = registered(owner_);
    auto agent = world_->make.agent({.owner = owner_});
    exec(R"sql(CREATE FUNCTION refuse_agent_update() RETURNS trigger LANGUAGE plpgsql AS $$
               BEGIN RAISE EXCEPTION 'no updates today'; END $$)sql");
    exec("CREATE TRIGGER refuse_agent_update BEFORE UPDATE OF runner_id ON agent_profiles FOR EACH ROW "
         "EXECUTE FUNCTION refuse_agent_update()");
    auto r = call(owner_, "PATCH", "/api/world/agents/" + core::to_string(agent) + "/runner",
                  json{{"runner_id", id}}.dump());
    exec("DROP TRIGGER refuse_agent_update ON agent_profiles");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "internal_error"}, {"message", "Runner operation failed"}}));
}

TEST_F(Devices, HandOffStartsAFreshMainSessionOnlyWhenTheAgentIsIdle) {
    auto [id, token] = registered(owner_);
    auto agent = world_->make.agent({.owner = owner_});
    const std::string target = "/api/world/agents/" + core::to_string(agent) + "/handoff";
    auto body = [&](const std::string& model) {
        return json{{"runner_id", id}, {"cli", "codex"}, {"model", model}, {"summary", "Remember the plan."}}.dump();
    };
    auto old = world_->make.session(agent);
    auto direct = world_->make.session(agent, {.role = "direct"});
    auto queued = world_->make.run(old, agent);
    auto busy = call(owner_, "POST", target, body("gpt-5"));
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(json::parse(busy.body)["error"], "agent_busy");
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", queued);

    auto too_long = call(owner_, "POST", target, body(std::string(201, 'm')));
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(json::parse(too_long.body),
              (json{{"error", "invalid_handoff"}, {"message", "Model must be between 1 and 200 characters"}}));

    auto moved = call(owner_, "POST", target, body(" gpt-5 "));
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(json::parse(moved.body)["runner"]["id"], id);
    EXPECT_EQ(value<std::string>("SELECT string_agg(role || ':' || COALESCE(summary, '-'), ',') FROM agent_sessions"
                                 " WHERE agent_id = $1 AND status <> 'archived' AND role <> 'direct'",
                                 agent),
              "main:Remember the plan.");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_sessions WHERE id = $1", direct), "active");
    EXPECT_EQ(value<std::string>("SELECT cli || ':' || model || ':' || status FROM agent_profiles WHERE id = $1",
                                 agent),
              "codex:gpt-5:idle");
    auto payload = value<json>("SELECT payload FROM world_events WHERE type = 'agent.updated' AND agent_id = $1",
                               agent);
    EXPECT_EQ(payload["handoff"], true);
    EXPECT_EQ(payload["previous"]["runner_id"], nullptr);
    EXPECT_EQ(payload["runner_id"], id);
}

}  // namespace

// The cache of proven devices, on a clock the test moves.
TEST(RunnerAuthCache, TrustsAnEntryForUnderTenSecondsAndStaysBounded) {
    using Cache = nubo::routes::RunnerAuthCache;
    Cache cache;
    auto t0 = Cache::Clock::time_point{} + std::chrono::hours(1);
    runners::RunnerView a;
    a.id = core::new_uuid();
    Cache::Key with_id{a.id, {1, 2, 3}}, without_id{std::nullopt, {1, 2, 3}};
    cache.remember(with_id, a, t0);
    cache.remember(without_id, a, t0);
    EXPECT_TRUE(cache.cached(with_id, t0 + std::chrono::milliseconds(9999)));
    EXPECT_FALSE(cache.cached(with_id, t0 + std::chrono::seconds(10)));
    EXPECT_FALSE(cache.cached(Cache::Key{core::new_uuid(), {1, 2, 3}}, t0));
    cache.forget(a.id);
    EXPECT_EQ(cache.size(), 0u);

    for (std::uint32_t i = 0; i < Cache::kCapacity; ++i) {
        runners::RunnerView r;
        r.id = core::new_uuid();
        cache.remember({std::nullopt, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}}, r, t0);
    }
    Cache::Key last{std::nullopt, {0xff, 0xff, 0xff}};
    cache.remember(last, a, t0 + std::chrono::seconds(1));
    EXPECT_EQ(cache.size(), 1u) << "all fresh: the map empties";
    EXPECT_TRUE(cache.cached(last, t0 + std::chrono::seconds(2)));
}
