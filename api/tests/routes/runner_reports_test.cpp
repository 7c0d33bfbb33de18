// What a device reports about its owner, through the router as mounted with a Runner credential:
// GitHub notifications, disk notices, Slack captures and watches, and workspace questions.
#include "api/tests/support/auth_support.hpp"
#include "shared/src/runners/tokens.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

using namespace nubo;
using nlohmann::json;
using nubo::testing::Sent;
using nubo::testing::TestWorld;

namespace {

class RunnerReportRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        org_ = world_->make.org();
    }
    static void TearDownTestSuite() { delete world_; }

    struct Device {
        Uuid id;
        Uuid owner;
        std::string token;
    };
    Device device(const std::string& platform = "macos") {
        auto owner = world_->make.person();
        world_->make.member(org_, owner, "owner");
        auto token = *runners::random_token();
        auto id = value<Uuid>("INSERT INTO world_runners (owner_user_id, name, token_hash, platform)"
                              " VALUES ($1, 'Studio', $2, $3) RETURNING id",
                              owner, runners::token_hash(token), platform);
        return {id, owner, token};
    }
    Sent call(const Device& d, std::string_view method, const std::string& path, std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers{{"authorization", "Runner " + d.token}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, method, "/api/runner/" + core::to_string(d.id) + path, headers,
                                   std::move(body));
    }
    template <class T, class... A>
    T value(std::string_view sql, const A&... args) {
        auto r = world_->conn.query_scalar<T>(sql, args...);
        if (!r) throw std::runtime_error(r.error().what());
        return std::move(*r);
    }
    void exec(std::string_view sql, const auto&... args) {
        auto r = world_->conn.exec(sql, args...);
        if (!r) throw std::runtime_error(r.error().what());
    }

    static inline TestWorld* world_ = nullptr;
    static inline Uuid org_;
};

json notification(std::string id, std::string updated_at, std::string repo = "acme/tool", int number = 7) {
    return {{"id", id},         {"updated_at", updated_at}, {"reason", "comment"},
            {"repo", repo},     {"subject_type", "PullRequest"}, {"title", "t"},
            {"number", number}, {"url", "https://github.com/" + repo + "/pull/" + std::to_string(number)},
            {"actor", ""},      {"snippet", ""}};
}

std::string batch(const json& items) { return json{{"notifications", items}}.dump(); }

}  // namespace

TEST_F(RunnerReportRoutes, GithubRefusalsComeBeforeAnythingIsStored) {
    auto linux_box = device("linux");
    auto r = call(linux_box, "POST", "/github", batch(json::array()));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "github_feed_desktop_only"},
                                         {"message", "The GitHub feed runs only on the owner's Mac"}}));

    auto mac = device();
    exec("UPDATE users SET github_feed = TRUE WHERE id = $1", mac.owner);
    auto many = json::array();
    for (int i = 0; i < 101; ++i) many.push_back(notification(std::to_string(i + 1), "2024-01-01T00:00:00Z"));
    r = call(mac, "POST", "/github", batch(many));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(json::parse(r.body)["error"], "too_many_notifications");

    auto third_bad = json::array({notification("1", "2024-01-01T00:00:00Z"), notification("2", "2024-01-01T00:00:00Z"),
                                  notification("3", "2024-01-01T00:00:00Z", "no-slash")});
    r = call(mac, "POST", "/github", batch(third_bad));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "invalid_notification"}, {"message", "invalid repository"}}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM github_seen WHERE user_id = $1", mac.owner), 0);
}

TEST_F(RunnerReportRoutes, GithubPrimesThenLinksTheThreeNewestQuests) {
    auto mac = device();
    auto off = call(mac, "POST", "/github", batch(json::array({notification("1", "2024-01-01T00:00:00Z")})));
    EXPECT_EQ(off.body, R"({"enabled":false,"primed":false,"created":0,"quests":[]})");

    exec("UPDATE users SET github_feed = TRUE WHERE id = $1", mac.owner);
    auto first = call(mac, "POST", "/github", batch(json::array({notification("1", "2024-01-01T00:00:00Z")})));
    EXPECT_EQ(first.body, R"({"enabled":true,"primed":true,"created":0,"quests":[]})");

    auto agent = world_->make.agent({.owner = mac.owner, .org = org_});
    std::vector<Uuid> quests;
    for (int i = 0; i < 4; ++i) {
        auto q = world_->make.quest(mac.owner, {.agent = agent});
        exec("UPDATE agent_tasks SET pr_url = 'https://github.com/Acme/Tool/pull/7',"
             " updated_at = NOW() - make_interval(mins => $2) WHERE id = $1",
             q, 10 - i);
        exec("INSERT INTO task_milestones (task_id, title, kind, status, data)"
             " VALUES ($1, 'merge', 'merge', 'active', '{\"runner_next_check_at\": 99999999999}')",
             q);
        quests.push_back(q);
    }
    auto later = notification("1", "2099-01-01T00:00:00Z");
    auto r = call(mac, "POST", "/github", batch(json::array({later})));
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["created"], 1);
    auto newest_three = json::array({core::to_string(quests[3]), core::to_string(quests[2]), core::to_string(quests[1])});
    EXPECT_EQ(body["quests"], newest_three);
    auto event = json::parse(value<std::string>(
        "SELECT jsonb_build_object('task_ids', payload->'task_ids', 'task', task_id)::text FROM world_events"
        " WHERE type = 'github.comment' AND payload->>'owner_user_id' = $1::text",
        mac.owner));
    EXPECT_EQ(event["task_ids"], newest_three);
    EXPECT_EQ(event["task"], core::to_string(quests[3]));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM task_milestones WHERE task_id = ANY($1)"
                                  " AND data ? 'runner_next_check_at'",
                                  quests),
              1)
        << "only the oldest quest keeps its wait";

    auto again = call(mac, "POST", "/github", batch(json::array({later, later})));
    EXPECT_EQ(json::parse(again.body)["created"], 0);
}

TEST_F(RunnerReportRoutes, DiskNoticeTellsOnceAnHourWithOwnQuestTitles) {
    auto mac = device();
    auto other = device();
    auto mine = world_->make.quest(mac.owner, {.title = "Ship it"});
    auto theirs = world_->make.quest(other.owner, {.title = "Secret"});
    json notice = {{"free_bytes", 1'000'000'000},
                   {"freed_bytes", 0},
                   {"removed", 0},
                   {"still_low", true},
                   {"folders", json::array({{{"name", "q1"}, {"bytes", 5}, {"quest", core::to_string(mine)}},
                                            {{"name", "q2"}, {"bytes", 4}, {"quest", core::to_string(theirs)}}})}};
    auto first = call(mac, "POST", "/disk", notice.dump());
    EXPECT_EQ(first.body, R"({"sent":true})");
    auto payload = json::parse(value<std::string>(
        "SELECT payload::text FROM world_events WHERE type = 'runner.disk_low' AND payload->>'runner_id' = $1::text",
        mac.id));
    EXPECT_EQ(payload["folders"][0]["name"], "\"Ship it\"");
    EXPECT_EQ(payload["folders"][1]["name"], "q2");
    EXPECT_NE(payload["message"].get<std::string>().find("\"Ship it\" (0.0 GB), q2"), std::string::npos)
        << payload["message"];
    EXPECT_EQ(payload["runner_name"], "Studio");

    exec("UPDATE world_events SET created_at = NOW() - INTERVAL '10 minutes' WHERE type = 'runner.disk_low'"
         " AND payload->>'runner_id' = $1::text",
         mac.id);
    EXPECT_EQ(call(mac, "POST", "/disk", notice.dump()).body, R"({"sent":false})");
    EXPECT_EQ(call(other, "POST", "/disk", notice.dump()).body, R"({"sent":true})") << "each device its own hour";
}

TEST_F(RunnerReportRoutes, SlackIntakeAndWatchList) {
    auto mac = device();
    json message = {{"kind", "dm"}, {"team_id", "T1"}, {"channel_id", "D1"}, {"ts", "1700000000.000100"}};
    auto many = json::array();
    for (int i = 0; i < 51; ++i) many.push_back(message);
    auto r = call(mac, "POST", "/slack", batch(many));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(json::parse(r.body)["message"], "Send at most 50 Slack notifications at a time");

    auto bad = message;
    bad["ts"] = "1";
    r = call(mac, "POST", "/slack", batch(json::array({message, bad})));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["message"], "invalid Slack timestamp");

    EXPECT_EQ(call(mac, "POST", "/slack", batch(json::array({message, message}))).body, R"({"created":1})");
    EXPECT_EQ(call(mac, "POST", "/slack", batch(json::array({message}))).body, R"({"created":0})");

    auto watched = message;
    watched["kind"] = "watched";
    watched["ts"] = "1700000000.000200";
    watched["author_id"] = "U9";
    exec("UPDATE users SET slack_source = 'app' WHERE id = $1", mac.owner);
    EXPECT_EQ(call(mac, "POST", "/slack", batch(json::array({watched}))).body, R"({"created":0})");
    exec("UPDATE users SET slack_source = 'desktop' WHERE id = $1", mac.owner);
    EXPECT_EQ(call(mac, "POST", "/slack", batch(json::array({watched}))).body, R"({"created":1})");
    auto payload = json::parse(value<std::string>(
        "SELECT payload::text FROM world_events WHERE type = 'slack.watched' AND payload->>'owner_user_id' = $1::text",
        mac.owner));
    EXPECT_EQ(payload["via"], "desktop");
    EXPECT_EQ(payload["author_trust"], "outside");

    auto agent = world_->make.agent({.owner = mac.owner, .org = org_});
    exec("INSERT INTO agent_subscriptions (agent_id, event_type, match, created_at) VALUES"
         " ($1, 'slack.watched', '{\"slack_channel_id\":\"C1\",\"thread_root\":\"1.000001\"}',"
         "  to_timestamp(1700000000.5)),"
         " ($1, 'slack.', '{\"slack_channel_id\":\"C2\",\"team_id\":\"T1\"}', to_timestamp(1700000001)),"
         " ($1, 'slack.', '{\"slack_channel_id\":\"U3\"}', to_timestamp(1700000002)),"
         " ($1, 'slack.', '{\"slack_channel_id\":\"C4\",\"thread_root\":\"x\"}', to_timestamp(1700000003))",
         agent);
    r = call(mac, "GET", "/slack/watches");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"channels":[{"channel_id":"C4","team_id":null},{"channel_id":"C2","team_id":"T1"}],)"
                      R"("threads":[{"channel_id":"C1","thread_ts":"1.000001","team_id":null,"since":"1700000000.500000"}]})");
}

TEST_F(RunnerReportRoutes, WorkspaceQuestionsSeeOnlyTheOwnersQuests) {
    auto mac = device();
    auto other = device();
    EXPECT_EQ(call(mac, "POST", "/workspaces", "{}").body, R"({"closed":[],"entries":[],"idle":[]})");

    auto mine = world_->make.quest(mac.owner, {.id = *core::parse_uuid("abcdef01-2345-4000-8000-000000000001")});
    world_->make.quest(other.owner, {.id = *core::parse_uuid("12345678-9abc-4000-8000-000000000001")});
    auto ask = [&](json prefixes) {
        return call(mac, "POST", "/workspaces", json{{"prefixes", prefixes}, {"tasks", json::array()}}.dump()).body;
    };
    EXPECT_EQ(ask({"ABCDEF012345"}), R"({"quests":[{"prefix":"abcdef012345","id":")" + core::to_string(mine) + R"("}]})");
    EXPECT_EQ(ask({"abcdef01234"}), R"({"quests":[]})");
    EXPECT_EQ(ask({"123456789abc"}), R"({"quests":[]})") << "another person's quest";

    auto done = world_->make.quest(mac.owner, {.status = "cancelled",
                                               .updated_at = core::now() - std::chrono::minutes(61)});
    auto gone = *core::parse_uuid("00000000-0000-4000-8000-0000000000ff");
    auto stale = world_->make.quest(mac.owner, {.updated_at = core::now() - std::chrono::hours(3)});
    auto r = call(mac, "POST", "/workspaces",
                  json{{"tasks", {core::to_string(done), core::to_string(gone), core::to_string(stale)}}, {"idle", true}}.dump());
    auto body = json::parse(r.body);
    EXPECT_EQ(body["closed"], json::array({core::to_string(gone), core::to_string(done)}));
    EXPECT_EQ(body["entries"][0]["status"], "deleted");
    EXPECT_EQ(body["idle"], json::array({core::to_string(stale)}));

    auto agent = world_->make.agent({.owner = mac.owner, .org = org_});
    auto main = world_->make.session(agent);
    auto missing = *core::parse_uuid("00000000-0000-4000-8000-0000000000fe");
    r = call(mac, "POST", "/workspaces", json{{"sessions", {core::to_string(main), core::to_string(missing)}}}.dump());
    EXPECT_EQ(r.body, R"({"closed_sessions":[")" + core::to_string(missing) + R"("]})");
}
