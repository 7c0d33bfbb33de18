// The quest list and quest creation through the router as the server mounts it: the checks in
// order with bare statuses, and a quest that commits with its options and milestones or not at all.
#include "api/tests/support/person_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class TaskRoutes : public nubo::testing::PersonRoutes<TaskRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        ada_ = world_->make.agent({.owner = ann_, .org = acme_, .name = "Ada"});
        bobs_ = world_->make.agent({.owner = bob_, .org = acme_, .name = "Bobs"});
    }
    static std::int64_t count(const std::string& sql) { return value<std::int64_t>(sql); }
    static inline Uuid ada_, bobs_;
};

TEST_F(TaskRoutes, ABareTitleTakesTheDefaultsAndWakesNoOne) {
    auto inbox = count("SELECT count(*) FROM agent_inbox");
    auto made = ok_json(call(ann_, "POST", "/tasks", R"({"title":"  Fix  "})"), 201);
    EXPECT_EQ(made["title"], "Fix");
    EXPECT_EQ(made["kind"], "code");
    EXPECT_EQ(made["priority"], "medium");
    EXPECT_EQ(made["output_target"], "none");
    EXPECT_EQ(made["org_id"], core::to_string(acme_));
    EXPECT_EQ(count("SELECT count(*) FROM agent_inbox"), inbox);

    auto tasks = count("SELECT count(*) FROM agent_tasks");
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {R"({"title":"   "})", 400},
        {R"({"title":"x","time_limit_minutes":4})", 400},
        {R"({"title":"x","time_limit_minutes":1441})", 400},
        {R"({"title":"x","kind":"Code"})", 400},
        {R"({"title":"x","output_target":"fax"})", 400},
        {R"({"title":"x","priority":"critical"})", 500},
        {json{{"title", "x"}, {"assigned_agent_id", core::to_string(bobs_)}}.dump(), 403},
        {json{{"title", "x"}, {"assigned_agent_id", core::to_string(boss_)}}.dump(), 400},
        {R"({"title":"x","plan_first":true,"attempts":2})", 400},
    };
    for (const auto& c : cases) {
        auto r = call(ann_, "POST", "/tasks", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, "") << c.body;
    }
    EXPECT_EQ(count("SELECT count(*) FROM agent_tasks"), tasks) << "no refusal leaves a quest";
    auto untitled = call(ann_, "POST", "/tasks", R"({"kind":"code"})");
    EXPECT_EQ(untitled.status, 422);
    EXPECT_TRUE(untitled.body.starts_with("Failed to deserialize the JSON body into the target type")) << untitled.body;
    // An admin may give anyone's agent a quest.
    ok_json(call(boss_, "POST", "/tasks", json{{"title", "x"}, {"assigned_agent_id", core::to_string(bobs_)}}.dump()), 201);
}

TEST_F(TaskRoutes, AQuestCommitsWithItsOptionsAndMilestonesOrNotAtAll) {
    auto before = count("SELECT count(*) FROM agent_tasks") + count("SELECT count(*) FROM agent_inbox");
    json body = {{"title", "Plan it"},
                 {"assigned_agent_id", core::to_string(ada_)},
                 {"plan_first", true},
                 {"time_limit_minutes", 5},
                 {"milestones", {{{"title", "a"}}, {{"title", "b"}, {"kind", "Merge"}}}}};
    auto refused = call(ann_, "POST", "/tasks", body.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(count("SELECT count(*) FROM agent_tasks") + count("SELECT count(*) FROM agent_inbox"), before);

    body["milestones"] = json::array({{{"title", "a"}}});
    body["repo"] = "acme/app";
    body["wait_for_merge"] = true;
    auto made = ok_json(call(ann_, "POST", "/tasks", body.dump()), 201);
    auto id = made["id"].get<std::string>();
    EXPECT_TRUE(made["time_limit_secs"].is_null()) << "the answer is the row as inserted";
    EXPECT_TRUE(value<bool>("SELECT plan_first FROM agent_tasks WHERE id = $1::uuid", id));
    EXPECT_EQ(value<std::int32_t>("SELECT time_limit_secs FROM agent_tasks WHERE id = $1::uuid", id), 300);
    EXPECT_EQ(value<std::string>("SELECT string_agg(title || ':' || kind, ',' ORDER BY position) FROM task_milestones"
                                 " WHERE task_id = $1::uuid",
                                 id),
              "a:work,Get the PR reviewed and merged:merge");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND payload->>'task_id' = $2",
                                  ada_, id),
              1);
}

TEST_F(TaskRoutes, ATeamQuestGoesToTheTeam) {
    auto team = ok_json(call(ann_, "POST", "/world/teams",
                             json{{"name", "crew"}, {"lead_agent_id", core::to_string(ada_)}}.dump()),
                        201)["id"]
                    .get<std::string>();
    auto people = ok_json(call(ann_, "POST", "/world/teams", R"({"name":"people only"})"), 201)["id"].get<std::string>();
    EXPECT_EQ(call(ann_, "POST", "/tasks", json{{"title", "x"}, {"team_id", people}}.dump()).status, 400);
    EXPECT_EQ(call(bob_, "POST", "/tasks", json{{"title", "x"}, {"team_id", team}}.dump()).status, 400);
    auto made = ok_json(call(ann_, "POST", "/tasks", json{{"title", "x"}, {"team_id", team}}.dump()), 201);
    EXPECT_TRUE(made["assigned_agent_id"].is_null());
    EXPECT_EQ(value<std::string>("SELECT assigned_agent_id::text FROM agent_tasks WHERE id = $1::uuid AND team_id = $2::uuid",
                                 made["id"].get<std::string>(), team),
              core::to_string(ada_));
}

TEST_F(TaskRoutes, TheListLeavesChatsOutAndSortsByPriorityThenAge) {
    auto carl = world_->make.person({.name = "Carl", .email = "carl@acme.test"});
    world_->make.member(acme_, carl, "member");
    for (auto [title, priority, source, age] :
         {std::tuple<std::string, std::string, std::string, int>{"low", "low", "", 1},
          {"high new", "high", "", 1},
          {"high old", "high", "", 5},
          {"chat", "urgent", "chat", 1},
          {"urgent", "urgent", "", 0}}) {
        world_->conn
            .exec("INSERT INTO agent_tasks (user_id, title, priority, source, created_at)"
                  " VALUES ($1, $2, $3, NULLIF($4, ''), NOW() - make_interval(days => $5))",
                  carl, title, priority, source, age)
            .value();
    }
    std::vector<std::string> titles;
    for (const auto& t : ok_json(call(carl, "GET", "/tasks"))) titles.push_back(t["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"urgent", "high old", "high new", "low"}));
}

}  // namespace
