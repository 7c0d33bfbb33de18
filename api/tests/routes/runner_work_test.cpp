// A device learning of work and taking it, through the router as mounted: claims with their
// leases, an inbox turned into a turn, a claim undone when its job cannot be built, heartbeats
// with their disk holds and placements, the poll, shell runs with their output redacted, the wake
// stream, and the job token kept out of every log record.
#include "api/tests/support/auth_support.hpp"
#include "core/crypto/digest.hpp"
#include "core/http/response.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace nubo;
using nlohmann::json;
using nubo::testing::ScopedEnv;
using nubo::testing::Sent;
using nubo::testing::TestWorld;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class RunnerWork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("WORLD_SECRETS_KEY", nubo::testing::kCurrentSecretsKey, 1);
        environment::initialize();
        world_ = new TestWorld();
        auto& make = world_->make;
        auto org = make.org();
        owner_ = make.person({.email = "olga@work.test"});
        make.member(org, owner_, "owner");
        other_ = make.person({.email = "otto@work.test"});
        make.member(org, other_, "member");
        world_->conn.exec("UPDATE users SET world_role = 'write' WHERE id = ANY($1)", std::vector<Uuid>{owner_, other_})
            .value();
    }
    static void TearDownTestSuite() { delete world_; }

    // A new device of the owner, beating with these capabilities.
    void SetUp() override {
        auto r = nubo::testing::send(world_->router, "POST", "/api/world/runners",
                                     {{"cookie", nubo::testing::session_cookie(owner_)},
                                      {"content-type", "application/json"}},
                                     R"({"name":"Box"})");
        ASSERT_EQ(r.status, 201) << r.body;
        auto body = json::parse(r.body);
        id_text_ = body["runner"]["id"].get<std::string>();
        device_ = *core::parse_uuid(id_text_);
        token_ = body["token"].get<std::string>();
    }

    Sent runner(std::string_view method, const std::string& path, std::string body = {}) {
        Headers headers{{"authorization", "Runner " + token_}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, method, "/api/runner/" + id_text_ + path, headers, std::move(body));
    }
    Sent beat(const json& body) { return runner("POST", "/heartbeat", body.dump()); }

    template <class T, class... A>
    T value(std::string_view sql, const A&... args) { return world_->value<T>(sql, args...); }
    void exec(std::string_view sql, const auto&... args) { world_->exec(sql, args...); }

    // An agent of the person placed on this device.
    Uuid placed_agent(const Uuid& person) {
        auto agent = world_->make.agent({.owner = person});
        exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, device_);
        return agent;
    }
    std::int64_t inbox_item(const Uuid& agent, int attempts = 0, std::string_view status = "pending") {
        return value<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, payload, status, attempts) VALUES ($1, 'message', "
            "'{\"text\":\"hi\"}', $2, $3) RETURNING id",
            agent, std::string(status), attempts);
    }
    // The owner's key (a vault reference when `vault`), sealed and granted to the agent.
    void grant(const Uuid& agent, const std::string& name, const std::string& secret, bool vault = false) {
        auto key = environment::master_key().value();
        auto sealed = environment::encrypt(key, owner_, name,
                                           core::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                                  secret.size()))
                          .value();
        exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce, vault) VALUES ($1, $2, $3, $4, $5)",
             owner_, name, sealed.ciphertext, sealed.nonce, vault);
        exec("INSERT INTO world_environment_agents (owner_user_id, name, agent_id) VALUES ($1, $2, $3)", owner_, name,
             agent);
    }
    // An upload of `size` bytes in the organisation.
    Uuid upload(const Uuid& org, std::string_view mime, std::int32_t size) {
        return value<Uuid>("INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id) "
                           "VALUES ($1, 'f', $2, convert_to(repeat('a', $2), 'UTF8'), $3, $4) RETURNING id",
                           std::string(mime), size, owner_, org);
    }
    json claim_job(std::string_view kinds) {
        auto claimed = runner("POST", "/claim", json{{"kinds", json::parse(kinds)}}.dump());
        if (claimed.status != 200) throw std::runtime_error(std::to_string(claimed.status) + " " + claimed.body);
        return json::parse(claimed.body);
    }

    Uuid shell_run(const Uuid& agent, const Uuid& owner, std::string_view command = "ls") {
        return value<Uuid>(
            "INSERT INTO shell_runs (agent_id, owner_user_id, runner_id, command) VALUES ($1, $2, $3, $4) RETURNING id",
            agent, owner, device_, std::string(command));
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};
    ScopedEnv shell_timeout_{"WORLD_SHELL_TIMEOUT_SECS", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid owner_, other_;
    std::string id_text_, token_;
    Uuid device_;
};

TEST_F(RunnerWork, AClaimLeasesTheBestRunOneAtATimePerSession) {
    auto agent = placed_agent(owner_);
    auto session = world_->make.session(agent);
    auto first = world_->make.run(session, agent);
    auto second = world_->make.run(session, agent);
    exec("UPDATE session_runs SET queue_at = NOW() + INTERVAL '1 minute' WHERE id = $1", second);

    EXPECT_EQ(runner("POST", "/claim", R"({"kinds":["task"]})").status, 204) << "no run of those kinds";
    auto claimed = runner("POST", "/claim", "not json at all");
    ASSERT_EQ(claimed.status, 200) << claimed.body;
    auto job = json::parse(claimed.body);
    EXPECT_EQ(job["run_id"], core::to_string(first));
    EXPECT_EQ(job["runner_id"], id_text_);
    EXPECT_EQ(job["tool_timing"], true);
    auto lease = *core::parse_uuid(job["lease_id"].get<std::string>());
    EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE id = $1", lease), "active");
    EXPECT_NEAR(value<double>("SELECT EXTRACT(EPOCH FROM expires_at - NOW()) FROM runner_leases WHERE id = $1", lease),
                60.0, 5.0);
    EXPECT_EQ(value<core::crypto::Bytes>("SELECT mcp_token_hash FROM runner_leases WHERE id = $1", lease),
              core::crypto::sha256(job["mcp_token"].get<std::string>()));
    EXPECT_EQ(value<std::string>("SELECT status || ' ' || claimed_by FROM session_runs WHERE id = $1", first),
              "running runner:" + id_text_);

    auto busy = runner("POST", "/claim");
    EXPECT_EQ(busy.status, 204) << "the session already runs one";
    EXPECT_TRUE(busy.body.empty());
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", second), "queued");
}

TEST_F(RunnerWork, AReadyInboxBecomesATurnOfTwentyItemsAndTheReservationIsLetGo) {
    auto agent = placed_agent(owner_);
    std::vector<std::int64_t> items;
    for (int i = 0; i < 25; ++i) items.push_back(inbox_item(agent));
    auto claimed = runner("POST", "/claim", R"({"kinds":["turn"]})");
    ASSERT_EQ(claimed.status, 200) << claimed.body;
    auto job = json::parse(claimed.body);
    EXPECT_EQ(job["kind"], "turn");
    EXPECT_EQ(job["timeout_secs"], 600);
    auto run = *core::parse_uuid(job["run_id"].get<std::string>());
    EXPECT_EQ(value<std::string>("SELECT status || ':' || attempts FROM agent_inbox WHERE id = $1", items.front()),
              "processing:1");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM runner_run_inbox l JOIN agent_inbox i ON i.id = l.inbox_id "
                                  "WHERE l.run_id = $1 AND i.status = 'processing' AND i.id <= $2",
                                  run, items[19]),
              20);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND status = 'pending' "
                                  "AND id > $2",
                                  agent, items[19]),
              5);
    EXPECT_EQ(value<std::string>("SELECT kind || ':' || timeout_secs FROM session_runs WHERE id = $1", run),
              "turn:600");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_profiles WHERE id = $1", agent), "thinking");
    EXPECT_TRUE(value<bool>("SELECT inbox_claimed_by IS NULL FROM agent_profiles WHERE id = $1", agent));
}

TEST_F(RunnerWork, AJobThatCannotBeBuiltIsUndoneAndItsRunFailed) {
    auto agent = placed_agent(owner_);
    auto session = world_->make.session(agent, {.role = "task"});  // a session without its folder
    auto run = world_->make.run(session, agent);
    auto again = inbox_item(agent, 1, "processing");
    auto spent = inbox_item(agent, 3, "processing");
    exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2), ($1, $3)", run, again, spent);

    auto claimed = runner("POST", "/claim");
    EXPECT_EQ(claimed.status, 500) << claimed.body;
    EXPECT_EQ(json::parse(claimed.body)["error"], "internal_error");
    EXPECT_EQ(value<std::string>("SELECT status || ':' || error FROM session_runs WHERE id = $1", run),
              "failed:session has no workspace key");
    EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE run_id = $1", run), "failed");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_inbox WHERE id = $1", again), "pending");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_inbox WHERE id = $1", spent), "failed");
}

TEST_F(RunnerWork, AClaimedRunBecomesTheJobItsKindAsksFor) {
    for (const char* cli : {"claude", "codex"}) {
        auto agent = placed_agent(owner_);
        exec("UPDATE agent_profiles SET cli = $2 WHERE id = $1", agent, std::string(cli));
        inbox_item(agent);
        auto job = claim_job(R"(["turn"])");
        EXPECT_EQ(job["kind"], "turn") << cli;
        EXPECT_EQ(job["lean"], true) << cli;
        EXPECT_EQ(job["max_turns"], 8) << cli;
        EXPECT_EQ(job["resume"], false) << cli;
        EXPECT_EQ(job["fork"], false) << cli;
        EXPECT_EQ(job["tool_timing"], true) << cli;
        EXPECT_EQ(job["workspace"]["key"], "agents/" + core::to_string(agent)) << cli;
        EXPECT_EQ(job["workspace"]["create"], true) << cli;
        EXPECT_FALSE(job["system_prompt"].is_null()) << cli;
        if (std::string_view(cli) == "claude")
            EXPECT_TRUE(job["cli_session_id"].is_string() && core::parse_uuid(job["cli_session_id"].get<std::string>()))
                << job["cli_session_id"];
        else
            EXPECT_TRUE(job["cli_session_id"].is_null()) << job["cli_session_id"];
        auto run = *core::parse_uuid(job["run_id"].get<std::string>());
        EXPECT_FALSE(value<std::string>("SELECT runner_rules_hash FROM session_runs WHERE id = $1", run).empty());
    }

    auto agent = placed_agent(owner_);
    auto session = world_->make.session(agent, {.role = "task"});
    exec("UPDATE agent_sessions SET working_dir = 'work/here' WHERE id = $1", session);
    auto run = world_->make.run(session, agent, {.kind = "task"});
    exec("UPDATE session_runs SET timeout_secs = 0 WHERE id = $1", run);
    auto job = claim_job(R"(["task"])");
    EXPECT_EQ(job["timeout_secs"], 1);
    EXPECT_EQ(job["lean"], false);
    EXPECT_EQ(job["max_turns"], 200);
    EXPECT_TRUE(job["system_prompt"].is_null());
}

TEST_F(RunnerWork, ARewindingTurnResumesTheConversationItBranchesAndStatesItsInstructionsAgain) {
    auto agent = placed_agent(owner_);
    auto main = world_->make.session(agent);
    exec("UPDATE agent_sessions SET working_dir = 'agents/' || agent_id::text, cli_session_id = 'c-now', "
         "rewind = '{\"from\": \"c-then\", \"at\": \"cp-7\"}' WHERE id = $1",
         main);
    world_->make.run(main, agent, {.status = "completed"});
    inbox_item(agent);
    auto job = claim_job(R"(["turn"])");
    EXPECT_EQ(job["cli_session_id"], "c-then");
    EXPECT_EQ(job["resume"], true);
    EXPECT_EQ(job["rewind_to"], "cp-7");
    EXPECT_TRUE(job["previous_run_id"].is_null());
    EXPECT_TRUE(job["prompt"].get<std::string>().find(job["system_prompt"].get<std::string>()) != std::string::npos)
        << "a rewinding conversation is told its persona again";
}

TEST_F(RunnerWork, ATurnTakesTheOptionsOfItsNewestItemThatHasAnyAndHurriesForAnUrgentQuest) {
    auto agent = placed_agent(owner_);
    exec("UPDATE agent_profiles SET cli = 'claude' WHERE id = $1", agent);
    auto urgent = world_->make.quest(owner_, {.agent = agent, .pace = "urgent"});
    exec("INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, 'message', $2), ($1, 'task.assigned', $3), "
         "($1, 'message', $4)",
         agent, json{{"text", "a"}, {"options", {{"model", " opus "}, {"effort", "high"}}}},
         json{{"task_id", core::to_string(urgent)}}, json{{"text", "b"}});
    auto job = claim_job(R"(["turn"])");
    EXPECT_EQ(job["model"], "opus");
    EXPECT_EQ(job["effort"], "high");
    EXPECT_EQ(job["fast"], true);
}

TEST_F(RunnerWork, AnOmpJobKeepsOnlyTheProvidersWhoseKeysAreGrantedAsReferences) {
    auto agent = placed_agent(owner_);
    exec("UPDATE agent_profiles SET cli = 'omp' WHERE id = $1", agent);
    grant(agent, "A_KEY", "a-secret-value");
    exec("INSERT INTO agent_omp_configs (agent_id, config) VALUES ($1, $2)", agent,
         std::string("providers:\n  mine:\n    apiKey: ${secret:A_KEY}\n  theirs:\n    apiKey: ${secret:B_KEY}\n"));
    auto session = world_->make.session(agent, {.role = "task"});
    exec("UPDATE agent_sessions SET backend = 'omp', working_dir = 'work/omp' WHERE id = $1", session);
    world_->make.run(session, agent, {.kind = "task"});
    auto job = claim_job(R"(["task"])");
    EXPECT_EQ(job["omp_secrets"], json::array({"A_KEY"}));
    auto models = job["omp_models"].get<std::string>();
    EXPECT_NE(models.find("${secret:A_KEY}"), std::string::npos) << models;
    EXPECT_EQ(models.find("theirs"), std::string::npos) << models;
    EXPECT_EQ(job["environment"]["A_KEY"], "a-secret-value");
    auto text = job.dump();
    EXPECT_EQ(text.find("a-secret-value"), text.rfind("a-secret-value")) << "the value travels once, as the granted key";
}

TEST_F(RunnerWork, AJobIsRefusedWhenItsAgentChangedHandsOrItsVaultKeysCannotBeRead) {
    // The agent moves to another person as its claim commits, after the claim read its owner.
    exec(R"sql(CREATE FUNCTION test_hand_over() RETURNS trigger LANGUAGE plpgsql AS $$
               BEGIN
                 UPDATE agent_profiles SET owner_user_id = (SELECT id FROM users WHERE email = 'otto@work.test')
                  WHERE id = (SELECT agent_id FROM session_runs WHERE id = NEW.run_id);
                 RETURN NEW;
               END $$)sql");
    exec("CREATE CONSTRAINT TRIGGER test_hand_over AFTER INSERT ON runner_leases DEFERRABLE INITIALLY DEFERRED "
         "FOR EACH ROW EXECUTE FUNCTION test_hand_over()");
    auto moved = placed_agent(owner_);
    auto item = inbox_item(moved);
    auto refused = runner("POST", "/claim", R"({"kinds":["turn"]})");
    exec("DROP TRIGGER test_hand_over ON runner_leases");
    exec("DROP FUNCTION test_hand_over()");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(value<std::string>("SELECT r.status || ':' || r.error || ':' || l.status FROM session_runs r "
                                 "JOIN runner_leases l ON l.run_id = r.id WHERE r.agent_id = $1",
                                 moved),
              "failed:runner owner no longer owns this agent:failed");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_inbox WHERE id = $1", item), "pending");

    for (auto [platform, sentence] : std::vector<std::pair<std::string, std::string>>{
             {"linux", "vault references are read only on your own Mac"},
             {"macos", "this Mac runs an older Nubo app that cannot read vault references"}}) {
        exec("UPDATE world_runners SET platform = $2 WHERE id = $1", device_, platform);
        auto vaulted = placed_agent(owner_);
        exec("DELETE FROM world_environment WHERE owner_user_id = $1", owner_);
        grant(vaulted, "B_KEY", "op://vault/b", true);
        grant(vaulted, "A_KEY", "op://vault/a", true);
        auto session = world_->make.session(vaulted, {.role = "task"});
        exec("UPDATE agent_sessions SET working_dir = 'work/vault' WHERE id = $1", session);
        auto run = world_->make.run(session, vaulted, {.kind = "task"});
        EXPECT_EQ(runner("POST", "/claim", R"({"kinds":["task"]})").status, 500);
        auto error = value<std::string>("SELECT error FROM session_runs WHERE id = $1", run);
        EXPECT_TRUE(error.starts_with("Vault reference for A_KEY could not be read: " + sentence)) << error;
    }
}

TEST_F(RunnerWork, ATurnCarriesTheAttachmentsOfItsOwnOrganisationUpTo24MiB) {
    auto agent = placed_agent(owner_);
    auto org = value<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent);
    constexpr std::int32_t kNineMiB = 9 * 1024 * 1024;
    std::vector<Uuid> files{upload(org, "application/pdf", kNineMiB), upload(org, "application/pdf", kNineMiB),
                            upload(org, "application/pdf", kNineMiB)};
    auto picture = upload(org, "image/png", 10);
    auto elsewhere = world_->make.org();
    auto foreign_file = upload(elsewhere, "application/pdf", 10);
    auto foreign_picture = upload(elsewhere, "image/png", 10);
    json attachments = json::array();
    const char* names[] = {"a.pdf", "b.pdf", "c.pdf"};
    for (int i = 0; i < 3; ++i)
        attachments.push_back({{"id", core::to_string(files[i])}, {"mime", "application/pdf"}, {"name", names[i]}});
    attachments.push_back({{"id", core::to_string(picture)}});
    attachments.push_back({{"id", core::to_string(foreign_file)}, {"mime", "application/pdf"}, {"name", "x.pdf"}});
    attachments.push_back({{"id", core::to_string(foreign_picture)}});
    exec("INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, 'message', $2)", agent,
         json{{"text", "see these"}, {"attachments", attachments}});

    auto job = claim_job(R"(["turn"])");
    ASSERT_EQ(job["files"].size(), 2u);
    EXPECT_EQ(job["files"][0]["name"], core::to_string(files[0]) + "-a.pdf");
    EXPECT_EQ(job["files"][1]["data_base64"].get<std::string>().size(), 4u * ((kNineMiB + 2) / 3));
    ASSERT_EQ(job["images"].size(), 1u);
    EXPECT_EQ(job["images"][0]["name"], core::to_string(picture) + ".png");
    EXPECT_EQ(job["images"][0]["data_base64"], "YWFhYWFhYWFhYQ==");
    EXPECT_TRUE(job["prompt"].get<std::string>().ends_with("(attached file " + core::to_string(files[2]) +
                                                           "-c.pdf was too large to save here, over 10 MB)"))
        << job["prompt"];
}

TEST_F(RunnerWork, AReviewOverItsBudgetCompactsFirstThenContinuesFresh) {
    ScopedEnv limit("WORLD_COMPACT_TOKENS", "100");
    auto agent = placed_agent(owner_);
    auto session = world_->make.session(agent, {.role = "review"});
    exec("UPDATE agent_sessions SET working_dir = 'reviews/one', cli_session_id = 'c-1', context_tokens = 500 "
         "WHERE id = $1",
         session);
    auto first = world_->make.run(session, agent, {.kind = "review"});
    auto job = claim_job(R"(["review"])");
    EXPECT_EQ(job["compact_first"], true);
    EXPECT_EQ(job["cli_session_id"], "c-1");
    EXPECT_EQ(value<std::string>("SELECT context_path || ' ' || (context_note->>'budget') FROM session_runs WHERE id = $1",
                                 first),
              "native 100");

    exec("UPDATE session_runs SET status = 'completed', finished_at = NOW() WHERE id = $1", first);
    exec("UPDATE runner_leases SET status = 'completed', finished_at = NOW() WHERE run_id = $1", first);
    auto second = world_->make.run(session, agent, {.kind = "review"});
    job = claim_job(R"(["review"])");
    EXPECT_TRUE(job["compact_first"].is_null() || job["compact_first"] == false);
    EXPECT_TRUE(job["cli_session_id"].is_null());
    EXPECT_EQ(value<std::string>("SELECT context_path FROM session_runs WHERE id = $1", second), "checkpoint");
    EXPECT_NE(value<std::string>("SELECT prompt FROM session_runs WHERE id = $1", second), "p");
    EXPECT_EQ(job["prompt"], value<std::string>("SELECT prompt FROM session_runs WHERE id = $1", second));
    EXPECT_TRUE(value<bool>("SELECT cli_session_id IS NULL FROM agent_sessions WHERE id = $1", session));
}

TEST_F(RunnerWork, HeartbeatsCheckCapabilitiesHoldRunsForDiskAndPlaceStrandedAgents) {
    for (const char* bad : {R"({"capabilities":[]})", R"({"capabilities":null})", R"({})"}) {
        auto r = runner("POST", "/heartbeat", bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(json::parse(r.body),
                  (json{{"error", "invalid_capabilities"}, {"message", "Runner capabilities must be an object"}}));
    }
    EXPECT_TRUE(value<bool>("SELECT last_seen_at IS NULL FROM world_runners WHERE id = $1", device_));

    auto agent = placed_agent(owner_);
    auto session = world_->make.session(agent, {.role = "task"});
    auto task = world_->make.run(session, agent, {.kind = "task"});
    auto stranded = world_->make.agent({.owner = owner_});
    inbox_item(stranded);
    auto subscription = world_->state->runner_wakes.subscribe(device_);

    auto low = beat({{"capabilities", {{"backends", {{"codex", true}}}}}, {"disk_low", true}});
    ASSERT_EQ(low.status, 200) << low.body;
    EXPECT_EQ(json::parse(low.body)["status"], "online");
    EXPECT_EQ(value<std::string>("SELECT waiting_for FROM session_runs WHERE id = $1", task), "disk");
    EXPECT_EQ(value<std::string>("SELECT payload->>'quiet' FROM world_events WHERE type = 'run.waiting' AND run_id = $1",
                                 task),
              "true");
    EXPECT_EQ(value<Uuid>("SELECT runner_id FROM agent_profiles WHERE id = $1", stranded), device_);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'agent.updated' AND agent_id = $1 "
                                  "AND payload->>'adopted' = 'true'",
                                  stranded),
              1);
    EXPECT_TRUE(nubo::testing::run_task(subscription.woken())) << "woken for the placed agent's work";

    ASSERT_EQ(beat({{"capabilities", json::object()}}).status, 200);
    EXPECT_TRUE(value<bool>("SELECT waiting_for IS NULL FROM session_runs WHERE id = $1", task));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'run.waiting' AND run_id = $1", task),
              2);
}

TEST_F(RunnerWork, APausedPollGetsNoWorkButTakesCleanUpRequestsOnce) {
    auto agent = placed_agent(owner_);
    world_->make.run(world_->make.session(agent), agent);
    shell_run(agent, owner_);
    exec("UPDATE world_runners SET status = 'paused', clean_workspaces_at = NOW() WHERE id = $1", device_);
    const json everything = {{"heartbeat", {{"capabilities", json::object()}}},
                             {"kinds", {"turn"}},
                             {"shell", true},
                             {"terminal", true},
                             {"views", true},
                             {"pr_checks", true}};
    auto first = runner("POST", "/poll", everything.dump());
    ASSERT_EQ(first.status, 200) << first.body;
    auto polled = json::parse(first.body);
    EXPECT_EQ(polled["status"], "paused");
    EXPECT_TRUE(polled["job"].is_null() && polled["shell"].is_null() && polled["terminal"].is_null());
    EXPECT_FALSE(polled.contains("pr_check"));
    EXPECT_EQ(polled["clean_workspaces"], true);
    EXPECT_EQ(polled["screen"], false) << "a Mac's switches";
    EXPECT_FALSE(json::parse(runner("POST", "/poll", everything.dump()).body).contains("clean_workspaces"));

    EXPECT_EQ(runner("POST", "/claim").status, 409);
    EXPECT_EQ(runner("POST", "/shell/claim").status, 409);
    auto stream = runner("GET", "/stream");
    EXPECT_EQ(stream.status, 409);
    EXPECT_EQ(json::parse(stream.body), (json{{"error", "runner_paused"}, {"message", "Runner is paused"}}));
}

TEST_F(RunnerWork, APollTakesEachKindOnceAndOnlyTheOwnersTerminals) {
    auto agent = placed_agent(owner_);
    world_->make.run(world_->make.session(agent), agent);
    auto shell = shell_run(agent, owner_);
    auto theirs = value<Uuid>("INSERT INTO terminal_sessions (owner_user_id, runner_id) VALUES ($1, $2) RETURNING id",
                              other_, device_);
    auto view = value<Uuid>(
        "INSERT INTO terminal_sessions (owner_user_id, runner_id, kind, agent_id) VALUES ($1, $2, 'browser', $3) "
        "RETURNING id",
        owner_, device_, agent);
    const json asked = {{"kinds", json::array()}, {"shell", true}, {"terminal", true}, {"views", true}};

    auto first = json::parse(runner("POST", "/poll", asked.dump()).body);
    EXPECT_EQ(first["shell"]["id"], core::to_string(shell));
    EXPECT_TRUE(first["job"].is_null()) << "no kinds, no job";
    EXPECT_TRUE(first["terminal"].is_null()) << "another person's terminal, and a view the device does not offer";
    EXPECT_EQ(first["retry"], false);
    EXPECT_FALSE(first.contains("clean_workspaces")) << "no heartbeat, no settings";

    exec("UPDATE world_runners SET capabilities = '{\"browser_view\":\"true\"}' WHERE id = $1", device_);
    auto second = json::parse(runner("POST", "/poll", asked.dump()).body);
    EXPECT_TRUE(second["shell"].is_null());
    EXPECT_EQ(second["terminal"]["id"], core::to_string(view));
    EXPECT_EQ(value<std::string>("SELECT status FROM terminal_sessions WHERE id = $1", theirs), "pending");
}

TEST_F(RunnerWork, ShellRunsStreamRedactedOutputAndEndOnce) {
    auto agent = placed_agent(owner_);
    const std::string secret = "sk-granted-value-42";
    grant(agent, "API_TOKEN", secret);
    auto other_agent = world_->make.agent({.owner = other_});
    shell_run(other_agent, other_);  // another person's, on this device: never handed out
    auto run = shell_run(agent, owner_, "env");

    auto claimed = runner("POST", "/shell/claim");
    ASSERT_EQ(claimed.status, 200) << claimed.body;
    EXPECT_EQ(json::parse(claimed.body), (json{{"id", core::to_string(run)},
                                               {"command", "env"},
                                               {"workspace_key", "agents/" + core::to_string(agent)},
                                               {"timeout_secs", 120}}));
    EXPECT_EQ(runner("POST", "/shell/claim").status, 204);

    const std::string output = "/shell/" + core::to_string(run) + "/output";
    auto big = runner("POST", output, json{{"chunk", std::string(65537, 'x')}}.dump());
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(json::parse(big.body),
              (json{{"error", "chunk_too_large"}, {"message", "Send output in smaller chunks"}}));
    auto chunk = runner("POST", output, json{{"chunk", "TOKEN=" + secret + "\n"}}.dump());
    ASSERT_EQ(chunk.status, 200) << chunk.body;
    EXPECT_EQ(json::parse(chunk.body), (json{{"cancel", false}}));
    EXPECT_EQ(value<std::string>("SELECT output FROM shell_runs WHERE id = $1", run), "TOKEN=[REDACTED]\n");

    const std::string finish = "/shell/" + core::to_string(run) + "/finish";
    json end = {{"status", "timeout"}, {"exit_code", 0}, {"duration_ms", 5}, {"output", "TOKEN=" + secret},
                {"truncated", false}, {"total_bytes", 22}};
    EXPECT_EQ(json::parse(runner("POST", finish, end.dump()).body)["error"], "invalid_status");
    end["status"] = "done";
    ASSERT_EQ(runner("POST", finish, end.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT status || ':' || output FROM shell_runs WHERE id = $1", run),
              "done:TOKEN=[REDACTED]");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'shell.finished' AND agent_id = $1",
                                  agent),
              1);
    auto again = runner("POST", finish, end.dump());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body),
              (json{{"error", "shell_stopped"}, {"message", "Shell run is not running anymore"}}));
    EXPECT_EQ(runner("POST", output, R"({"chunk":"late"})").status, 409);
}

// Runs the device's stream until it has sent `events` events, waking the device after the first
// write; false when that takes longer than five seconds.
bool streamed(const TestWorld& world, const Uuid& device, core::http::Response& response, int events,
              std::string& out) {
    struct Writer : core::http::BodyWriter {
        const TestWorld& world;
        Uuid device;
        int left;
        std::string& out;
        Writer(const TestWorld& w, Uuid d, int n, std::string& o) : world(w), device(d), left(n), out(o) {}
        core::Task<bool> write(std::string_view data) override {
            out += data;
            if (--left > 0) world.state->runner_wakes.wake(device);
            co_return left > 0;
        }
    } writer(world, device, events, out);
    using namespace boost::asio::experimental::awaitable_operators;
    return nubo::testing::run_task([&]() -> core::Task<bool> {
        boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, std::chrono::seconds(5));
        auto ended = co_await (response.stream->run(writer) || limit.async_wait(boost::asio::use_awaitable));
        co_return ended.index() == 0;
    }());
}

TEST_F(RunnerWork, TheWakeStreamSaysWakeAtOnceForWaitingWorkAndAgainOnEachWake) {
    auto agent = placed_agent(owner_);
    world_->make.run(world_->make.session(agent), agent);
    auto req = nubo::testing::make_request("GET", "/api/runner/" + id_text_ + "/stream",
                                           {{"authorization", "Runner " + token_}});
    auto res = nubo::testing::run_task(world_->router.handle(req));
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.get("cache-control"), "no-cache, no-transform");
    EXPECT_EQ(res.headers.get("x-accel-buffering"), "no");
    std::string out;
    ASSERT_TRUE(streamed(*world_, device_, res, 2, out)) << out;
    EXPECT_EQ(out, "event: wake\ndata: {}\n\nevent: wake\ndata: {}\n\n");
    res.stream.reset();
    EXPECT_EQ(world_->state->runner_wakes.entries(), 0u) << "the stream's end unregistered it";
}

TEST_F(RunnerWork, AnotherPersonsTerminalIsNoWorkForTheStream) {
    exec("INSERT INTO terminal_sessions (owner_user_id, runner_id) VALUES ($1, $2)", other_, device_);
    auto req = nubo::testing::make_request("GET", "/api/runner/" + id_text_ + "/stream",
                                           {{"authorization", "Runner " + token_}});
    auto res = nubo::testing::run_task(world_->router.handle(req));
    ASSERT_EQ(res.status, 200);
    std::string out;
    struct Silent : core::http::BodyWriter {
        std::string& out;
        explicit Silent(std::string& o) : out(o) {}
        core::Task<bool> write(std::string_view data) override {
            out += data;
            co_return true;
        }
    } writer(out);
    using namespace boost::asio::experimental::awaitable_operators;
    nubo::testing::run_task([&]() -> core::Task<void> {
        boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
        co_await (res.stream->run(writer) || limit.async_wait(boost::asio::use_awaitable));
    }());
    EXPECT_EQ(out, "");
}

TEST_F(RunnerWork, NoLogRecordHoldsAJobsToken) {
    nubo::testing::LogCapture logs;
    auto agent = placed_agent(owner_);
    world_->make.run(world_->make.session(agent), agent);
    auto polled = runner("POST", "/poll", R"({"heartbeat":{"capabilities":{}},"kinds":["turn"]})");
    ASSERT_EQ(polled.status, 200) << polled.body;
    auto token = json::parse(polled.body)["job"]["mcp_token"].get<std::string>();
    ASSERT_FALSE(token.empty());
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find(token), std::string::npos);
        for (const auto& [name, text] : record.fields) EXPECT_EQ(text.find(token), std::string::npos) << name;
    }
}

}  // namespace
