// A claimed job talking to the server through its lease, through the router as mounted: the
// heartbeat with its steering, keys and apps, and event batches with their limit and redaction.
#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/background/janitor.hpp"
#include "api/tests/support/auth_support.hpp"
#include "api/tests/support/sql_db.hpp"
#include "core/crypto/digest.hpp"
#include "core/http/response.hpp"
#include "core/tests/support/run.hpp"
#include "core/json/reader.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/steers/pending_steer.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <tuple>

using namespace nubo;
using nlohmann::json;
using nubo::testing::ScopedEnv;
using nubo::testing::Sent;
using nubo::testing::TestWorld;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Job {
    Uuid agent, session, run, lease;
    std::string mcp_token;
};

class Leases : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("WORLD_SECRETS_KEY", nubo::testing::kCurrentSecretsKey, 1);
        environment::initialize();
        world_ = new TestWorld();
        auto& make = world_->make;
        org_ = make.org();
        owner_ = make.person({.email = "lena@work.test"});
        make.member(org_, owner_, "owner");
        world_->conn.exec("UPDATE users SET world_role = 'write' WHERE id = $1", owner_).value();
    }
    static void TearDownTestSuite() { delete world_; }

    void SetUp() override { std::tie(device_, token_) = register_device(); }

    std::pair<Uuid, std::string> register_device() {
        auto r = nubo::testing::send(world_->router, "POST", "/api/world/runners",
                                     {{"cookie", nubo::testing::session_cookie(owner_)},
                                      {"content-type", "application/json"}},
                                     R"({"name":"Box"})");
        if (r.status != 201) throw std::runtime_error(r.body);
        auto body = json::parse(r.body);
        return {*core::parse_uuid(body["runner"]["id"].get<std::string>()), body["token"].get<std::string>()};
    }

    // A job of this kind running under a fresh lease of this device, for an agent placed on it.
    Job job(std::string_view kind = "turn", std::string_view role = "main") {
        Job j;
        j.agent = world_->make.agent({.owner = owner_, .org = org_});
        exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", j.agent, device_);
        j.session = world_->make.session(j.agent, {.role = std::string(role)});
        j.run = world_->make.run(j.session, j.agent, {.kind = std::string(kind)});
        j.lease = value<Uuid>("SELECT gen_random_uuid()");
        j.mcp_token = "job-" + core::to_string(j.lease);
        exec("INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at) "
             "VALUES ($1, $2, $3, $4, NOW() + INTERVAL '10 seconds')",
             j.lease, j.run, device_, core::crypto::sha256(j.mcp_token));
        exec("UPDATE session_runs SET status = 'running', lease_id = $2, started_at = NOW(), timeout_secs = 600, "
             "claimed_by = 'runner:' || $3::text WHERE id = $1",
             j.run, j.lease, core::to_string(device_));
        return j;
    }

    Sent post(const Uuid& lease, std::string_view what, std::string body, const std::string& token = {}) {
        Headers headers{{"authorization", "Runner " + (token.empty() ? token_ : token)}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, "POST",
                                   "/api/runner/leases/" + core::to_string(lease) + "/" + std::string(what), headers,
                                   std::move(body));
    }

    // A queued follow-up of the session, created `ago` before now.
    Uuid followup(const Job& j, std::string prompt, std::string_view kind = "followup", int secs_ago = 0) {
        return value<Uuid>(
            "INSERT INTO session_runs (session_id, agent_id, kind, status, prompt, created_at) "
            "VALUES ($1, $2, $3, 'queued', $4, NOW() - $5 * INTERVAL '1 second') RETURNING id",
            j.session, j.agent, std::string(kind), std::move(prompt), secs_ago);
    }

    void grant_secret(const Uuid& agent, const std::string& secret) {
        auto key = environment::master_key().value();
        auto sealed = environment::encrypt(key, owner_, "API_TOKEN",
                                           core::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                                  secret.size()))
                          .value();
        exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce) VALUES ($1, 'API_TOKEN', $2, $3) "
             "ON CONFLICT (owner_user_id, name) DO UPDATE SET ciphertext = $2, nonce = $3, updated_at = NOW()",
             owner_, sealed.ciphertext, sealed.nonce);
        exec("INSERT INTO world_environment_agents (owner_user_id, name, agent_id) VALUES ($1, 'API_TOKEN', $2) "
             "ON CONFLICT DO NOTHING",
             owner_, agent);
    }

    template <class T, class... A>
    T value(const std::string& sql, const A&... args) {
        return sql_.value<T>(sql, args...);
    }
    void exec(const std::string& sql, const auto&... args) { sql_.exec(sql, args...); }

    Sent tool(const Job& j, std::string body, std::optional<Uuid> path = std::nullopt) {
        Headers headers{{"authorization", "RunnerMcp " + j.mcp_token}, {"content-type", "application/json"}};
        return nubo::testing::send(world_->router, "POST",
                                   "/api/runner/leases/" + core::to_string(path.value_or(j.lease)) + "/mcp", headers,
                                   std::move(body));
    }

    Sent files(const Job& j, std::string_view method, const std::string& tail, std::string body = {},
               const std::optional<std::string>& token = std::nullopt) {
        return nubo::testing::send(world_->router, method, "/api/runner/leases/" + core::to_string(j.lease) + tail,
                                   {{"authorization", "RunnerMcp " + token.value_or(j.mcp_token)}}, std::move(body));
    }
    // An upload of `size` bytes of 'a' by the person in the organisation.
    Uuid upload_of(const Uuid& by, std::int32_t size) {
        return value<Uuid>("INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id) "
                           "VALUES ('application/pdf', 'plan.pdf', $2, convert_to(repeat('a', $2), 'UTF8'), $1, $3) "
                           "RETURNING id",
                           by, size, org_);
    }

    // A job whose session works in a folder of its own, as a claim hands it out.
    Job working(std::string_view kind = "turn", std::string_view role = "main") {
        auto j = job(kind, role);
        exec("UPDATE agent_sessions SET working_dir = 'agents/' || id::text WHERE id = $1", j.session);
        return j;
    }
    // The lease holds the completion as a first attempt left it, processing since `secs_ago`.
    void stored(const Job& j, const json& completion, int secs_ago, const std::optional<json>& payload = std::nullopt) {
        exec("UPDATE runner_leases SET status = 'finishing', completion_hash = $2, completion_payload = $3, "
             "completion_processing_at = NOW() - $4 * INTERVAL '1 second' WHERE id = $1",
             j.lease, hash_of(completion), payload.value_or(completion), secs_ago);
    }
    // A person's message that the job's turn is answering.
    std::int64_t answering(const Job& j) {
        auto id = value<std::int64_t>("INSERT INTO agent_inbox (agent_id, kind, payload, status, attempts) "
                                      "VALUES ($1, 'message', $2, 'processing', 1) RETURNING id",
                                      j.agent, json{{"text", "how is it going?"}, {"author_kind", "user"}});
        exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", j.run, id);
        return id;
    }
    static json finished(const Job& j, std::string output = "done") {
        return json{{"output", std::move(output)},
                    {"exit_code", 0},
                    {"workspace_key", "agents/" + core::to_string(j.session)},
                    {"cost_usd", 0.25},
                    {"usage", {{"input_tokens", 1000}, {"output_tokens", 200}}}};
    }
    static std::vector<std::uint8_t> hash_of(const json& completion) {
        return core::json::read<runners::RunnerCompletion>(completion.dump()).value().hash();
    }

    static json stopped(const char* message) { return json{{"error", "lease_stopped"}, {"message", message}}; }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid org_, owner_;
    Uuid device_;
    std::string token_;
    nubo::testing::SqlDb sql_{world_->conn};
};

TEST_F(Leases, AHeartbeatRenewsOnlyALeaseThatMayGoOn) {
    auto j = job();
    auto r = post(j.lease, "heartbeat", "");
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_TRUE(r.body.empty());
    EXPECT_NEAR(value<double>("SELECT EXTRACT(EPOCH FROM expires_at - NOW()) FROM runner_leases WHERE id = $1", j.lease),
                60.0, 5.0);
    EXPECT_TRUE(value<bool>("SELECT lease_expires_at = l.expires_at FROM session_runs r JOIN runner_leases l "
                            "ON l.id = r.lease_id WHERE r.id = $1",
                            j.run));
    EXPECT_EQ(post(j.lease, "heartbeat", "not json").status, 204) << "an unreadable body only renews";

    auto [other, other_token] = register_device();
    (void)other;
    auto theirs = post(j.lease, "heartbeat", "", other_token);
    EXPECT_EQ(theirs.status, 409);
    EXPECT_EQ(json::parse(theirs.body), stopped("Stop the local job"));

    exec("UPDATE session_runs SET started_at = NOW() - INTERVAL '601 seconds' WHERE id = $1", j.run);
    EXPECT_EQ(post(j.lease, "heartbeat", "").status, 409) << "past its time limit";
    exec("UPDATE session_runs SET started_at = NOW() WHERE id = $1", j.run);
    exec("UPDATE runner_leases SET status = 'cancelled' WHERE id = $1", j.lease);
    EXPECT_EQ(post(j.lease, "heartbeat", "").status, 409);
}

TEST_F(Leases, QueuedFollowUpsAreSteeredIntoQuestWorkOnceDelivered) {
    auto j = job("task", "task");
    auto quest = world_->make.quest(owner_, {.agent = j.agent});
    exec("UPDATE session_runs SET task_id = $2 WHERE id = $1", j.run, quest);
    auto older = followup(j, "From Lena: rename it. " + std::string(prework::kDefaultFollowup), "followup", 60);
    auto newer = followup(j, "From Lena: and test it.", "followup", 30);
    auto waiting = followup(j, "the answer", "followup", 90);
    auto item = value<std::int64_t>("INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, 'message', "
                                    "'{\"clarification_continuation\": true}') RETURNING id",
                                    j.agent);
    exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", waiting, item);

    auto quiet = post(j.lease, "heartbeat", R"({"steer":false})");
    ASSERT_EQ(quiet.status, 200) << quiet.body;
    auto body = json::parse(quiet.body);
    EXPECT_EQ(body["steers"], json::array());
    EXPECT_EQ(body["timeout_secs"], 600);
    EXPECT_EQ(body["apps"], false);
    EXPECT_EQ(body["keys"].get<std::string>().size(), 32u);

    exec("UPDATE agent_tasks SET apps_allowed_at = NOW() WHERE id = $1", quest);
    auto asked = post(j.lease, "heartbeat", R"({"steer":true})");
    ASSERT_EQ(asked.status, 200) << asked.body;
    body = json::parse(asked.body);
    EXPECT_EQ(body["steers"], (json::array({
                                  {{"id", core::to_string(older)},
                                   {"text", steers::steer_text("From Lena: rename it. ")},
                                   {"interrupt", false}},
                                  {{"id", core::to_string(newer)},
                                   {"text", steers::steer_text("From Lena: and test it.")},
                                   {"interrupt", false}},
                              })));
    EXPECT_EQ(body["apps"], true);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(asked.body);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"steers", "timeout_secs", "keys", "apps"}));

    json delivered = json::array({core::to_string(newer), core::to_string(older), core::to_string(newer),
                                  core::to_string(waiting)});
    auto after = post(j.lease, "heartbeat", json{{"steer", true}, {"delivered", delivered}}.dump());
    ASSERT_EQ(after.status, 200) << after.body;
    EXPECT_EQ(json::parse(after.body)["steers"], json::array());
    for (const auto& id : {older, newer}) {
        EXPECT_EQ(value<std::string>("SELECT status || ' ' || steered_into::text FROM session_runs WHERE id = $1", id),
                  "completed " + core::to_string(j.run));
        EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'run.steered' "
                                      "AND payload->>'followup_id' = $1 AND payload->>'run_id' = $2",
                                      core::to_string(id), core::to_string(j.run)),
                  1);
    }
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", waiting), "queued");
}

TEST_F(Leases, DirectConversationsSteerDirectMessagesAndTurnsSteerNothing) {
    auto direct = job("direct", "direct");
    auto message = followup(direct, "look again\n\n", "direct");
    auto body = json::parse(post(direct.lease, "heartbeat", R"({"steer":true})").body);
    EXPECT_EQ(body["steers"][0]["text"], steers::direct_steer_text("look again"));
    EXPECT_EQ(body["steers"][0]["id"], core::to_string(message));
    EXPECT_FALSE(body.contains("timeout_secs"));

    auto turn = job("turn", "main");
    followup(turn, "queued in a main session");
    body = json::parse(post(turn.lease, "heartbeat", R"({"steer":true})").body);
    EXPECT_EQ(body, (json{{"steers", json::array()}, {"keys", body["keys"]}}));

    auto before = body["keys"];
    grant_secret(turn.agent, "sk-turn-secret-1");
    body = json::parse(post(turn.lease, "heartbeat", R"({"steer":false})").body);
    EXPECT_NE(body["keys"], before) << "a new grant changes the key version";
}

TEST_F(Leases, EventBatchesAreLimitedRedactedAndStoredInOrder) {
    auto j = job("task", "task");
    const std::string secret = "sk-event-secret-77";
    grant_secret(j.agent, secret);
    auto batch = [](int n) {
        json events = json::array();
        for (int i = 0; i < n; ++i) events.push_back({{"kind", "text"}, {"text", "line " + std::to_string(i)}});
        return json{{"events", events}};
    };
    auto count = [&] { return value<std::int64_t>("SELECT count(*) FROM session_run_events WHERE run_id = $1", j.run); };

    auto big = post(j.lease, "events", batch(101).dump());
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(json::parse(big.body),
              (json{{"error", "too_many_events"}, {"message", "Send at most 100 runner events at a time"}}));
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(post(j.lease, "events", R"({"evts":[]})").status, 422);

    ASSERT_EQ(post(j.lease, "events", batch(100).dump()).status, 204);
    EXPECT_EQ(count(), 100);
    EXPECT_EQ(value<std::string>("SELECT string_agg(body, ',' ORDER BY id) FROM (SELECT id, body FROM "
                                 "session_run_events WHERE run_id = $1 ORDER BY id LIMIT 3) e",
                                 j.run),
              "line 0,line 1,line 2");

    json mixed = {{"events",
                   {{{"kind", "usage"}, {"text", R"({"input_tokens":5})"}},
                    {{"kind", "tool"}, {"tool", std::string(300, 't') + secret}, {"text", "ran " + secret}},
                    {{"kind", "tool_timing"}, {"text", R"({"id":"a","startedAtMs":1,"durationMs":2})"}},
                    {{"kind", "tool_timing"}, {"tool", "bash"}, {"text", R"({"id":"b","startedAtMs":1,"durationMs":2})"}}}}};
    ASSERT_EQ(post(j.lease, "events", mixed.dump()).status, 204);
    EXPECT_EQ(count(), 102) << "usage is not an event and a timing without its tool is dropped";
    EXPECT_EQ(value<std::string>("SELECT body FROM session_run_events WHERE run_id = $1 AND kind = 'tool'", j.run),
              "ran [REDACTED]");
    EXPECT_EQ(value<std::int64_t>("SELECT char_length(tool) FROM session_run_events WHERE run_id = $1 AND kind = 'tool'",
                                  j.run),
              200);

    auto unknown = post(j.lease, "events", R"({"events":[{"kind":"text","text":"a"},{"kind":"thinking","text":"b"}]})");
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(count(), 102) << "an unknown kind stores nothing of its batch";
}

TEST_F(Leases, LiveUsageOnlyGrowsAndTheNewestToolCallIsShown) {
    auto usage = [](int input) {
        return json{{"kind", "usage"}, {"text", json{{"input_tokens", input}, {"output_tokens", 10}}.dump()}};
    };
    auto tokens = [&](const Job& j) {
        return value<std::int64_t>("SELECT input_tokens FROM session_runs WHERE id = $1", j.run);
    };
    auto task = job("task", "task");
    ASSERT_EQ(post(task.lease, "events", json{{"events", {usage(500)}}}.dump()).status, 204);
    EXPECT_EQ(tokens(task), 500);
    ASSERT_EQ(post(task.lease, "events", json{{"events", {usage(300)}}}.dump()).status, 204);
    EXPECT_EQ(tokens(task), 500) << "a lower report leaves the run as it was";
    json broken_last = {{"events", {usage(900), {{"kind", "usage"}, {"text", "not json"}}}}};
    ASSERT_EQ(post(task.lease, "events", broken_last.dump()).status, 204);
    EXPECT_EQ(tokens(task), 900) << "the newest report that reads is taken";
    ASSERT_EQ(post(task.lease, "events", json{{"events", {usage(2000)}}}.dump()).status, 204);
    EXPECT_EQ(tokens(task), 2000);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_run_events WHERE run_id = $1", task.run), 0);

    json calls = {{"events",
                   {{{"kind", "tool"}, {"tool", "Grep"}, {"text", "x"}},
                    {{"kind", "tool"}, {"tool", "Bash"}, {"text", "git status"}},
                    {{"kind", "text"}, {"text", "looking"}}}}};
    ASSERT_EQ(post(task.lease, "events", calls.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT activity FROM session_runs WHERE id = $1", task.run), "Working with git");

    auto turn = job("turn", "main");
    ASSERT_EQ(post(turn.lease, "events", calls.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT payload::text FROM world_events WHERE type = 'agent.progress' AND run_id = $1",
                                 turn.run),
              R"({"text": "Working with git", "run_kind": "turn"})");
}

TEST_F(Leases, EventsForALeaseThatEndedAreRefused) {
    auto j = job();
    const std::string one = R"({"events":[{"kind":"text","text":"a"}]})";
    auto [other, other_token] = register_device();
    (void)other;
    EXPECT_EQ(json::parse(post(j.lease, "events", one, other_token).body), stopped("Stop the local job"));
    exec("UPDATE world_runners SET status = 'paused' WHERE id = $1", device_);
    EXPECT_EQ(post(j.lease, "events", one).status, 409) << "a paused device";
    exec("UPDATE world_runners SET status = 'online' WHERE id = $1", device_);
    exec("UPDATE runner_leases SET status = 'completed' WHERE id = $1", j.lease);
    EXPECT_EQ(post(j.lease, "events", one).status, 409);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_run_events WHERE run_id = $1", j.run), 0);
}

TEST_F(Leases, ToolCallsAreServedOnlyUnderTheirOwnLiveLease) {
    auto j = job("task", "task");
    auto notice = tool(j, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(notice.status, 204) << notice.body;
    EXPECT_TRUE(notice.body.empty());
    auto unknown = tool(j, R"({"jsonrpc":"2.0","id":7,"method":"no/such"})");
    ASSERT_EQ(unknown.status, 200) << unknown.body;
    auto answer = json::parse(unknown.body);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["error"]["code"], -32601);
    auto listed = tool(j, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_FALSE(json::parse(listed.body)["result"]["tools"].empty());

    auto other = job("turn");
    auto wrong = tool(other, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", j.lease);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(json::parse(wrong.body), (json{{"error", "invalid_mcp_lease"}, {"message", "MCP lease is invalid"}}));
    EXPECT_EQ(tool(other, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);

    auto review = job("review", "review");
    EXPECT_EQ(tool(review, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 401) << "no tools for reviews";
    exec("UPDATE session_runs SET started_at = NOW() - INTERVAL '601 seconds' WHERE id = $1", j.run);
    EXPECT_EQ(tool(j, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 401) << "past its time limit";
    auto refused = nubo::testing::send(world_->router, "POST", "/api/runner/leases/" + core::to_string(j.lease) + "/mcp",
                                       {{"content-type", "application/json"}}, "{not json");
    EXPECT_EQ(refused.status, 400) << "the body is refused before the credential is looked at";
}

TEST_F(Leases, QuestWorkGetsTheFilesItsOwnerMaySeeUpTo25MiB) {
    auto j = job("task", "task");
    auto exact = upload_of(owner_, 26'214'400);
    auto r = files(j, "GET", "/uploads/" + core::to_string(exact));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    auto body = nlohmann::ordered_json::parse(r.body);
    EXPECT_EQ(body["id"], core::to_string(exact));
    EXPECT_EQ(body["name"], "plan.pdf");
    EXPECT_EQ(body["mime"], "application/pdf");
    EXPECT_EQ(body["data_base64"].get<std::string>().size(), 34'952'536u);
    EXPECT_EQ(body["data_base64"].get<std::string>().substr(0, 8), "YWFhYWFh");

    auto over = files(j, "GET", "/uploads/" + core::to_string(upload_of(owner_, 26'214'401)));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(json::parse(over.body), (json{{"error", "upload_too_large"}, {"message", "The upload is larger than 25 MB"}}));

    auto stranger = world_->make.person({.email = "sam@work.test"});
    auto theirs = files(j, "GET", "/uploads/" + core::to_string(upload_of(stranger, 10)));
    EXPECT_EQ(theirs.status, 404);
    EXPECT_EQ(json::parse(theirs.body)["error"], "upload_not_found");

    auto shown = upload_of(stranger, 10);
    auto channel = value<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ('general', 'channel', $1) RETURNING id",
                               org_);
    exec("INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body, meta) VALUES ($1, 'user', $2, "
         "'see', jsonb_build_object('attachments', jsonb_build_array(jsonb_build_object('id', $3::text))))",
         channel, stranger, core::to_string(shown));
    EXPECT_EQ(files(j, "GET", "/uploads/" + core::to_string(shown)).status, 200) << "attached in an open channel";

    auto turn = job("turn");
    EXPECT_EQ(files(turn, "GET", "/uploads/" + core::to_string(exact)).status, 401);
    EXPECT_EQ(files(turn, "POST", "/media?name=a.png", "\x89PNG\r\n\x1a\n").status, 401);
}

TEST_F(Leases, MediaIsStoredForTheOwnerOnlyWhenItCanBeShown) {
    auto j = job("followup", "task");
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the picture";
    auto r = files(j, "POST", "/media?name=" + std::string("a%2Fb%2F..%2F..%2Fx.png"), png);
    ASSERT_EQ(r.status, 201) << r.body;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["mime"], "image/png");
    EXPECT_EQ(body["name"], "x.png");
    auto id = *core::parse_uuid(body["id"].get<std::string>());
    EXPECT_EQ(value<Uuid>("SELECT uploaded_by FROM world_uploads WHERE id = $1", id), owner_);
    EXPECT_EQ(value<Uuid>("SELECT org_id FROM world_uploads WHERE id = $1", id), org_);

    auto unnamed = json::parse(files(j, "POST", "/media", std::string("\x1a\x45\xdf\xa3") + "webm").body);
    EXPECT_EQ(unnamed["name"], "recording.webm");

    struct Case {
        std::string bytes;
        const char* message;
    };
    for (const auto& c : {Case{"just some text", "only PNG, JPEG, GIF, WebP, MP4, MOV, WebM and GLB files can be shown"},
                          Case{png + std::string(10'485'761 - png.size(), 'x'), "the file is larger than 10 MB"}}) {
        auto refused = files(j, "POST", "/media?name=a.txt", c.bytes);
        EXPECT_EQ(refused.status, 422);
        EXPECT_EQ(json::parse(refused.body), (json{{"error", "media_refused"}, {"message", c.message}}));
    }
    auto video = std::string("\0\0\0\x18" "ftypisom", 12) + std::string(11 * 1024 * 1024, 'v');
    EXPECT_EQ(files(j, "POST", "/media?name=clip", video).status, 201);
}

TEST_F(Leases, ACompletionIsAppliedOnceAndItsRepeatsAreRecognised) {
    auto j = working();
    auto sent = finished(j);
    auto first = post(j.lease, "complete", sent.dump());
    ASSERT_EQ(first.status, 204) << first.body;
    EXPECT_EQ(value<std::string>("SELECT status || ':' || output FROM session_runs WHERE id = $1", j.run), "completed:done");
    EXPECT_TRUE(value<bool>("SELECT status = 'completed' AND completion_payload IS NULL AND finished_at IS NOT NULL "
                            "FROM runner_leases WHERE id = $1",
                            j.lease));
    EXPECT_GT(value<double>("SELECT cost_usd FROM session_runs WHERE id = $1", j.run), 0.0);

    auto again = post(j.lease, "complete", sent.dump());
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'run.completed' AND run_id = $1", j.run),
              1);
    auto other = post(j.lease, "complete", finished(j, "something else").dump());
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(json::parse(other.body), stopped("Completion is stale or does not match"));
}

TEST_F(Leases, ImplausibleCompletionsAreRefusedBeforeAnythingIsWritten) {
    auto j = working();
    auto with = [&](const char* key, json v) {
        auto c = finished(j);
        c[key] = std::move(v);
        return c;
    };
    auto nested = finished(j);
    nested["usage"]["input_tokens"] = 100'000'000'001ULL;
    for (const auto& bad : {with("cost_usd", 100000.5), with("cost_usd", -1), nested,
                            with("session_id", std::string(513, 's')), with("pr_url", "https://h/o/r/pull/"),
                            with("pr_url", "http://h/o/r/pull/12")}) {
        auto r = post(j.lease, "complete", bad.dump());
        EXPECT_EQ(r.status, 400) << bad.dump().substr(0, 120);
        EXPECT_EQ(json::parse(r.body), (json{{"error", "invalid_completion"},
                                             {"message", "Runner completion contains invalid usage or session data"}}));
    }
    EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE id = $1", j.lease), "active");
    auto fine = with("cost_usd", 100000);
    fine["session_id"] = std::string(512, 's');
    fine["pr_url"] = "https://git.example/o/r/pull/12";
    EXPECT_EQ(post(j.lease, "complete", fine.dump()).status, 204);
}

TEST_F(Leases, ARepeatWaitsForARecentAttemptAndTakesOverAStalledOne) {
    auto j = working();
    auto sent = finished(j);
    stored(j, sent, 0);
    auto busy = post(j.lease, "complete", sent.dump());
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(json::parse(busy.body),
              (json{{"error", "completion_in_progress"}, {"message", "Completion is already being applied"}}));
    exec("UPDATE runner_leases SET completion_processing_at = NOW() - INTERVAL '121 seconds' WHERE id = $1", j.lease);
    EXPECT_EQ(post(j.lease, "complete", sent.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", j.run), "completed");
}

TEST_F(Leases, EveryTextOfACompletionIsRedactedButARepeatStaysTheSameReport) {
    const std::string secret = "sk-completion-secret-9";
    auto wrong = working("task", "task");
    grant_secret(wrong.agent, secret);
    auto sent = finished(wrong, "token " + secret);
    sent["work_summary"] = "used " + secret;
    sent["workspace_key"] = "agents/elsewhere";
    EXPECT_EQ(post(wrong.lease, "complete", sent.dump()).status, 500) << "the job worked in another folder";
    EXPECT_EQ(value<std::string>("SELECT completion_payload->>'output' || ' / ' || (completion_payload->>'work_summary') "
                                 "FROM runner_leases WHERE id = $1 AND status = 'finishing'",
                                 wrong.lease),
              "token [REDACTED] / used [REDACTED]");

    auto j = working();
    grant_secret(j.agent, secret);
    sent = finished(j, "token " + secret);
    ASSERT_EQ(post(j.lease, "complete", sent.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT output FROM session_runs WHERE id = $1", j.run), "token [REDACTED]");
    grant_secret(j.agent, "sk-another-secret-value");
    EXPECT_EQ(post(j.lease, "complete", sent.dump()).status, 200) << "new keys do not make it another completion";
}

TEST_F(Leases, AnEndedLeaseKeepsOnlyTheSpendItsCompletionReports) {
    auto j = working("task", "task");
    exec("UPDATE runner_leases SET status = 'expired', finished_at = NOW() WHERE id = $1", j.lease);
    exec("UPDATE session_runs SET status = 'timed_out', finished_at = NOW() WHERE id = $1", j.run);
    auto spend = [&] {
        return value<std::string>("SELECT cost_usd::text || '/' || input_tokens || '/' || output_tokens "
                                  "FROM session_runs WHERE id = $1",
                                  j.run);
    };
    auto r = post(j.lease, "complete", finished(j).dump());
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body), stopped("Completion is stale"));
    const auto kept = spend();
    EXPECT_EQ(kept, "0.25/1000/200");
    EXPECT_EQ(post(j.lease, "complete", finished(j).dump()).status, 409);
    EXPECT_EQ(spend(), kept) << "posted again, it counts once";
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", j.run), "timed_out");

    auto unknown = post(value<Uuid>("SELECT gen_random_uuid()"), "complete", finished(j).dump());
    EXPECT_EQ(json::parse(unknown.body), stopped("Completion is stale"));
}

TEST_F(Leases, TheJanitorSettlesStalledCompletionsAndLeavesABadPayloadAlone) {
    auto good = working();
    auto bad = working();
    stored(good, finished(good), 121);
    stored(bad, finished(bad), 121, json{{"output", 5}});
    nubo::testing::run_task(background::janitor_tick(world_->state, {}));

    EXPECT_EQ(value<std::string>("SELECT r.status || '/' || l.status || '/' || (l.completion_payload IS NULL)::text "
                                 "FROM session_runs r JOIN runner_leases l ON l.id = r.lease_id WHERE r.id = $1",
                                 good.run),
              "completed/completed/true");
    EXPECT_EQ(value<std::string>("SELECT r.status || '/' || l.status FROM session_runs r "
                                 "JOIN runner_leases l ON l.id = r.lease_id WHERE r.id = $1",
                                 bad.run),
              "running/finishing");
}

TEST_F(Leases, ACompletionFailsOnAnErrorOrOnAnExitCodeWithoutOutput) {
    struct Case {
        const char* name;
        int exit_code;
        std::string output;
        std::optional<std::string> error;
        std::string run;  // status:output:error
    };
    for (const auto& c : std::vector<Case>{
             {"exit code with output", 1, "done", std::nullopt, "completed:done:"},
             {"exit code with blank output", 2, "  \n", std::nullopt, "failed::runner process exited with 2"},
             {"an error despite exit 0", 0, "half", "tool crashed", "failed::tool crashed"},
         }) {
        auto j = working();
        auto item = answering(j);
        auto sent = finished(j, c.output);
        sent["exit_code"] = c.exit_code;
        if (c.error) sent["error"] = *c.error;
        auto r = post(j.lease, "complete", sent.dump());
        ASSERT_EQ(r.status, 204) << c.name << ": " << r.body;
        EXPECT_EQ(value<std::string>("SELECT status || ':' || COALESCE(output, '') || ':' || COALESCE(error, '') "
                                     "FROM session_runs WHERE id = $1",
                                     j.run),
                  c.run)
            << c.name;
        const bool failed = c.run.starts_with("failed");
        EXPECT_EQ(value<std::string>("SELECT status FROM agent_inbox WHERE id = $1", item), failed ? "pending" : "done")
            << c.name;
        EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = $2", j.run,
                                      std::string(failed ? "run.failed" : "run.completed")),
                  1)
            << c.name;
        EXPECT_EQ(value<std::string>("SELECT status FROM agent_profiles WHERE id = $1", j.agent), failed ? "error" : "idle")
            << c.name << value<std::string>("SELECT string_agg(type || ' ' || payload::text, E'\n' ORDER BY seq) FROM world_events WHERE agent_id = $1", j.agent);
    }
}

TEST_F(Leases, TheWorkspaceMustBeTheOneTheJobWasGivenByteForByte) {
    auto j = working();
    auto sent = finished(j);
    sent["workspace_key"] = "Agents/" + core::to_string(j.session);
    EXPECT_EQ(post(j.lease, "complete", sent.dump()).status, 500);
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", j.run), "running");

    auto room = working("aside", "aside");
    exec("UPDATE agent_sessions SET asked_by = '{\"room_chat\": true}'::jsonb WHERE id = $1", room.session);
    sent = finished(room);
    sent["workspace_key"] = "room-answers/" + core::to_string(room.session);
    EXPECT_EQ(post(room.lease, "complete", sent.dump()).status, 204) << "a room answer works in its own folder";
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", room.run), "completed");
}

TEST_F(Leases, ATurnAppliedTwiceRepliesAndAnnouncesOnce) {
    auto j = working();
    auto item = answering(j);
    auto sent = finished(j, "All good \xe2\x80\x94 shipping today.");
    ASSERT_EQ(post(j.lease, "complete", sent.dump()).status, 204);
    // The janitor takes the same completion up again as if the first attempt had stalled.
    stored(j, sent, 121);
    nubo::testing::run_task(background::janitor_tick(world_->state, {}));

    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = 'run.completed'", j.run), 1);
    EXPECT_EQ(value<std::string>("SELECT string_agg(author_kind || ':' || body, '|') FROM agent_messages WHERE run_id = $1",
                                 j.run),
              "agent:All good - shipping today.");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = 'message.created' "
                                  "AND payload->>'author_kind' = 'agent'",
                                  j.run),
              1);
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_inbox WHERE id = $1", item), "done");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_profiles WHERE id = $1", j.agent), "idle");
}

TEST_F(Leases, OneCompletionAppliedTwiceAtOnceSettlesTheRunOnce) {
    auto j = working();
    answering(j);
    auto sent = finished(j, "On it.");
    stored(j, sent, 0);
    const runners::LeaseContext lease{j.lease, j.run, device_, j.agent, j.session, owner_, "turn"};
    const auto completion = core::json::read<runners::RunnerCompletion>(sent.dump()).value();
    const runner_server::RunnerCoordinator coordinator(world_->state->store);
    auto& io = nubo::testing::test_io();
    io.restart();
    std::vector<std::optional<Result<void>>> results(2);
    for (auto& result : results)
        core::asio::co_spawn(
            io, [&]() -> core::Task<void> { result = co_await coordinator.complete(lease, completion); },
            core::asio::detached);
    io.run();

    for (const auto& result : results) EXPECT_TRUE(result && *result) << (result && !*result ? result->error().what() : "");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = 'run.completed'", j.run), 1);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE run_id = $1", j.run), 1);
}

TEST_F(Leases, AnAskBecomesOneQuestionWithItsCardOrNothingAtAll) {
    const std::string output =
        "Let me check.\n<!-- actions\n"
        R"([{"type":"ask","text":"Which?","choices":["a","","b","c","d","e"]}])"
        "\nactions -->";
    auto j = working();
    answering(j);
    ASSERT_EQ(post(j.lease, "complete", finished(j, output).dump()).status, 204);
    EXPECT_EQ(value<json>("SELECT meta FROM agent_messages WHERE run_id = $1 AND author_kind = 'agent'", j.run),
              (json{{"kind", "ask"}, {"choices", {"a", "b", "c", "d"}}, {"clarify_request", nullptr}}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = 'attention.requested' "
                                  "AND payload->'clarification' = 'false'::jsonb",
                                  j.run),
              1);
    EXPECT_EQ(value<std::string>("SELECT status || ':' || status_detail FROM agent_profiles WHERE id = $1", j.agent),
              "waiting:Which?");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE run_id = $1", j.run), 1)
        << "an ask is the reply: no fallback";

    exec("CREATE FUNCTION no_cards() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.type = 'attention.requested' THEN RAISE EXCEPTION 'no cards'; END IF; RETURN NEW; END $$");
    exec("CREATE TRIGGER no_cards BEFORE INSERT ON world_events FOR EACH ROW EXECUTE FUNCTION no_cards()");
    auto broken = working();
    answering(broken);
    EXPECT_EQ(post(broken.lease, "complete", finished(broken, output).dump()).status, 500);
    exec("DROP TRIGGER no_cards ON world_events");
    exec("DROP FUNCTION no_cards()");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE run_id = $1", broken.run), 0);
}

TEST_F(Leases, ABrokenActionsBlockIsToldToTheAgentOnce) {
    auto j = working();
    answering(j);
    ASSERT_EQ(post(j.lease, "complete", finished(j, "Done.\n<!-- actions\n{\"type\": \nactions -->").dump()).status, 204);
    auto note = value<std::string>("SELECT body FROM agent_messages WHERE run_id = $1 AND author_kind = 'system'", j.run);
    EXPECT_TRUE(note.starts_with("Your actions block is not a valid JSON list (")) << note;
    EXPECT_TRUE(note.ends_with("), so none of its actions ran. Send the actions again.")) << note;
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = 'actions.problem'", j.run),
              1);
}

TEST_F(Leases, ATurnPastTheAgentsOwnLimitAsksForOneCleanup) {
    auto j = working();
    exec("UPDATE agent_profiles SET auto_context_tokens = 10000, auto_context_action = 'reset' WHERE id = $1", j.agent);
    auto sent = finished(j);
    sent["usage"]["context_tokens"] = 20000;
    ASSERT_EQ(post(j.lease, "complete", sent.dump()).status, 204);
    EXPECT_EQ(value<std::int64_t>("SELECT context_tokens FROM agent_sessions WHERE id = $1", j.session), 20000);
    auto payload = value<json>("SELECT payload FROM agent_inbox WHERE agent_id = $1 AND kind = 'context.reset'", j.agent);
    EXPECT_EQ(payload["origin"], "auto");
    EXPECT_EQ(payload["action"], "reset");
    EXPECT_EQ(payload["used_tokens"], 20000);
    EXPECT_EQ(payload["default_limit"], false);
}

TEST_F(Leases, AFullDiskRequeuesQuestWorkThatHadNotStarted) {
    for (const bool started : {false, true}) {
        auto j = working("task", "task");
        exec("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, 'text', 'Session started: abc')", j.run);
        if (started) exec("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, 'tool', 'ls')", j.run);
        auto sent = finished(j, "");
        sent["error"] = "write failed: No space left on device";
        ASSERT_EQ(post(j.lease, "complete", sent.dump()).status, 204);
        EXPECT_EQ(value<std::string>("SELECT status || ':' || COALESCE(waiting_for, '-') FROM session_runs WHERE id = $1",
                                     j.run),
                  started ? "failed:-" : "queued:disk")
            << started;
        EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE id = $1", j.lease), "completed") << started;
    }
}

TEST_F(Leases, AFailedRewoundTurnStartsAfreshFromAReplayUnlessItMayBeRetried) {
    for (const bool retryable : {false, true}) {
        auto j = working();
        exec("UPDATE agent_sessions SET cli_session_id = 'c-1', rewind = jsonb_build_object('before', $2::text) "
             "WHERE id = $1",
             j.session, core::to_rfc3339(core::now()));
        auto sent = finished(j, "");
        sent["error"] = "resume failed";
        sent["retryable"] = retryable;
        ASSERT_EQ(post(j.lease, "complete", sent.dump()).status, 204);
        EXPECT_EQ(value<std::string>("SELECT COALESCE(cli_session_id, '-') || ' ' || (rewind ? 'fresh')::text || ' ' || "
                                     "(summary IS NOT NULL)::text FROM agent_sessions WHERE id = $1",
                                     j.session),
                  retryable ? "c-1 false false" : "- true true")
            << retryable;
    }
}

TEST_F(Leases, SecretsNeverReachTheStoredRunOrSession) {
    const std::string secret = "sk-completion-secret-9";
    auto done = working();
    grant_secret(done.agent, secret);
    auto sent = finished(done, "token " + secret);
    sent["context_sent"] = {{"skills", secret}};
    ASSERT_EQ(post(done.lease, "complete", sent.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT r.output || ' / ' || (s.context_sent->>'skills') FROM session_runs r "
                                 "JOIN agent_sessions s ON s.id = r.session_id WHERE r.id = $1",
                                 done.run),
              "token [REDACTED] / [REDACTED]");

    auto failed = working();
    grant_secret(failed.agent, secret);
    sent = finished(failed, "");
    sent["error"] = "auth with " + secret + " refused";
    ASSERT_EQ(post(failed.lease, "complete", sent.dump()).status, 204);
    EXPECT_EQ(value<std::string>("SELECT error FROM session_runs WHERE id = $1", failed.run), "auth with [REDACTED] refused");
}

}  // namespace
