// The agent schedule and world rule routes through the router as the server mounts it: making,
// changing and deleting schedules (a queued action withdrawn with its schedule), reading one by
// id only for those who manage its agent, and rules within a person's reach, whose change is
// refused whole or made whole.
#include "api/tests/support/person_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class ScheduleAndRuleRoutes : public nubo::testing::PersonRoutes<ScheduleAndRuleRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        auto& make = world_->make;
        agent_ = make.agent({.owner = ann_, .org = acme_, .visibility = "public", .name = "Ada"});
    }
    static std::string schedules_of(const Uuid& agent) { return "/world/agents/" + core::to_string(agent) + "/schedules"; }

    static inline Uuid agent_;
};

TEST_F(ScheduleAndRuleRoutes, SchedulesAreMadeWithOneTimingAndOneHeartbeat) {
    const auto path = schedules_of(agent_);
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {R"({"name":"n","prompt":"p","cron_expression":"*/15 * * * *","run_at":"2030-01-01T00:00:00Z"})", 400},
        {R"({"name":"n","prompt":"p"})", 400},
        {R"({"name":"  ","prompt":"p","cron_expression":"*/15 * * * *"})", 400},
        {R"({"name":"n","prompt":"p","cron_expression":"not cron"})", 400},
        {R"({"name":"n","prompt":"p","cron_expression":"*/15 * * * *","kind":"Routine"})", 400},
        {R"({"name":"n","prompt":"p","run_at":"2030-01-01T00:00:00Z","kind":"heartbeat"})", 400},
        {R"({"prompt":"p","cron_expression":"*/15 * * * *"})", 422},
    };
    for (const auto& c : cases) EXPECT_EQ(call(ann_, "POST", path, c.body).status, c.status) << c.body;
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM schedules WHERE agent_id = $1", agent_), 0);

    auto routine = ok_json(call(ann_, "POST", path, R"({"name":" Tidy ","prompt":"tidy","cron_expression":"*/15 * * * *"})"), 201);
    EXPECT_EQ(routine["name"], "Tidy");
    EXPECT_EQ(routine["kind"], "routine");
    EXPECT_EQ(routine["cron_expression"], "*/15 * * * *");
    EXPECT_EQ(routine["task_id"], nullptr);
    EXPECT_FALSE(routine.contains("action"));
    auto beat = ok_json(call(ann_, "POST", path, R"({"name":"Beat","prompt":"one","cron_expression":"0 * * * *","kind":"heartbeat"})"), 201);
    auto again = ok_json(call(ann_, "POST", path, R"({"name":"Other","prompt":"two","cron_expression":"0 9 * * *","kind":"heartbeat"})"), 201);
    EXPECT_EQ(again["id"], beat["id"]);
    EXPECT_EQ(again["name"], "Beat");
    EXPECT_EQ(again["prompt"], "two");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM schedules WHERE agent_id = $1 AND kind = 'heartbeat'", agent_), 1);

    auto once = ok_json(call(ann_, "POST", path, R"({"name":"Once","prompt":"p","run_at":"2030-01-01T00:00:00Z"})"), 201);
    const auto once_path = path + "/" + once["id"].get<std::string>();
    EXPECT_EQ(call(ann_, "PATCH", once_path, "{}").status, 204);
    EXPECT_EQ(call(ann_, "PATCH", once_path, R"({"prompt":" "})").status, 400);
    EXPECT_EQ(call(ann_, "PATCH", once_path, R"({"cron_expression":"0 8 * * *","enabled":false})").status, 204);
    EXPECT_TRUE(value<bool>("SELECT run_at IS NULL AND cron_expression = '0 8 * * *' AND NOT enabled FROM schedules "
                            "WHERE id = $1::uuid",
                            once["id"].get<std::string>()));
    auto listed = ok_json(call(ann_, "GET", path));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], routine["id"]);
}

TEST_F(ScheduleAndRuleRoutes, AnActionIsSwitchedOrWithdrawnButNotRewritten) {
    auto other_agent = world_->make.agent({.owner = ann_, .org = acme_});
    auto quest = world_->make.quest(ann_, {.agent = other_agent});
    auto session = world_->make.session(other_agent);
    auto run = world_->make.run(session, other_agent, {.kind = "action"});
    auto id = value<std::string>(
        "INSERT INTO schedules (user_id, agent_id, name, prompt, kind, task_id, action, run_id) "
        "VALUES ($1, $2, 'Merge', '', 'action', $3, '{}'::jsonb, $4) RETURNING id::text",
        ann_, other_agent, quest, run);
    const auto path = schedules_of(other_agent) + "/" + id;
    EXPECT_EQ(call(ann_, "PATCH", path, R"({"prompt":"new"})").status, 404);
    EXPECT_EQ(call(ann_, "PATCH", schedules_of(agent_) + "/" + id, R"({"enabled":false})").status, 404)
        << "another agent's schedule";
    EXPECT_EQ(call(ann_, "PATCH", path, R"({"enabled":false})").status, 204);

    EXPECT_EQ(call(bob_, "GET", "/world/schedules/" + id).status, 404) << "a member who does not own the agent";
    auto read = ok_json(call(boss_, "GET", "/world/schedules/" + id));
    EXPECT_EQ(read["schedule"]["kind"], "action");
    EXPECT_EQ(read["agent"]["id"], core::to_string(other_agent));

    EXPECT_EQ(call(ann_, "DELETE", path).status, 204);
    EXPECT_EQ(value<std::string>("SELECT status || '|' || error FROM session_runs WHERE id = $1", run),
              "cancelled|The pull request action was deleted before it ran");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_sessions WHERE id = $1", session), "archived");
    EXPECT_EQ(call(ann_, "DELETE", path).status, 404);
    EXPECT_EQ(call(ann_, "GET", "/world/schedules/" + id).status, 404);
}

TEST_F(ScheduleAndRuleRoutes, RulesWithinReach) {
    struct Case {
        Uuid user;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {ann_, R"({"body":"x","scope":"Talk"})", 400},
        {ann_, R"({"body":"   "})", 400},
        {ann_, R"({"body":"x","global":true})", 403},
        {ann_, R"({"scope":"all"})", 422},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.user, "POST", "/world/rules", c.body).status, c.status) << c.body;

    auto own = ok_json(call(ann_, "POST", "/world/rules", R"({"body":" Be brief "})"), 201);
    EXPECT_EQ(own["scope"], "all");
    EXPECT_EQ(own["body"], "Be brief");
    EXPECT_EQ(own["user_id"], core::to_string(ann_));
    EXPECT_FALSE(own.contains("model"));
    auto org_rule = ok_json(call(boss_, "POST", "/world/rules", R"({"body":"Test first","scope":"work","global":true})"), 201);
    EXPECT_EQ(org_rule["user_id"], nullptr);
    EXPECT_EQ(org_rule["position"].get<int>(), own["position"].get<int>() + 10);
    EXPECT_EQ(ok_json(call(ann_, "GET", "/world/rules")).size(), 2u);

    const auto org_path = "/world/rules/" + org_rule["id"].get<std::string>();
    auto gone = call(ann_, "PATCH", org_path, R"({"body":"mine"})");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(json::parse(gone.body), (json{{"error", "That rule is gone."}}));
    EXPECT_EQ(call(ann_, "DELETE", org_path).status, 404);
    auto pinned = ok_json(call(boss_, "PATCH", org_path, R"({"model":{"model":" m1 ","cli":" Codex "}})"));
    EXPECT_EQ(pinned["model"], (json{{"cli", "codex"}, {"model", "m1"}}));
    EXPECT_FALSE(ok_json(call(boss_, "PATCH", org_path, R"({"model":{}})")).contains("model"));
    EXPECT_EQ(call(boss_, "PATCH", org_path, R"({"model":"m"})").status, 400);
}

TEST_F(ScheduleAndRuleRoutes, ARefusedRuleChangeLeavesTheRuleAsItWas) {
    auto allow = ok_json(call(ann_, "POST", "/world/rules", R"({"body":"merges","scope":"allow"})"), 201);
    const auto path = "/world/rules/" + allow["id"].get<std::string>();
    auto refused = call(ann_, "PATCH", path, R"({"body":"new","model":{"model":"m"}})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body), (json{{"error", "Approved actions cannot pin a model."}}));
    EXPECT_EQ(value<std::string>("SELECT body FROM world_rules WHERE id = $1::uuid", allow["id"].get<std::string>()),
              "merges");

    json many = json::array();
    for (int i = 0; i < 21; ++i) many.push_back("acme/r" + std::to_string(i));
    auto too_many = call(ann_, "PATCH", path, json{{"github_repos", many}}.dump());
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(json::parse(too_many.body), (json{{"error", "An approved action can name at most 20 repositories."}}));
    auto repos = ok_json(call(ann_, "PATCH", path, R"({"github_repos":[" https://github.com/acme/app/ ","ACME/app",""]})"));
    EXPECT_EQ(repos["github_repos"], (json{"acme/app"}));

    auto work = ok_json(call(ann_, "POST", "/world/rules", R"({"body":"w","scope":"work"})"), 201);
    const auto work_path = "/world/rules/" + work["id"].get<std::string>();
    auto only_allow = call(ann_, "PATCH", work_path, R"({"enabled":false,"github_repos":["a/b"]})");
    EXPECT_EQ(json::parse(only_allow.body),
              (json{{"error", "Only approved actions can name repositories for pull request actions."}}));
    EXPECT_TRUE(value<bool>("SELECT enabled FROM world_rules WHERE id = $1::uuid", work["id"].get<std::string>()));
    auto moved = ok_json(call(ann_, "PATCH", work_path, R"({"scope":"allow","github_repos":["a/b"]})"));
    EXPECT_EQ(moved["scope"], "allow");
    EXPECT_EQ(moved["github_repos"], (json{"a/b"}));
    EXPECT_EQ(call(ann_, "PATCH", work_path, R"({"scope":"Talk"})").status, 400);
    EXPECT_EQ(call(ann_, "DELETE", work_path).status, 204);
}

}  // namespace
