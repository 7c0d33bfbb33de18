// The quest routes through the router as the server mounts it: creation's checks in order with
// bare statuses and a quest that commits with its options and milestones or not at all; the list;
// changes with their access rules, cancellation and run stops; deletion of a quest with its parts.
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
    // A quest of the person in the organisation (Acme unless said otherwise).
    static Uuid quest(const Uuid& user, nubo::testing::QuestSpec shape = {}, std::optional<Uuid> org = std::nullopt) {
        auto id = world_->make.quest(user, shape);
        world_->exec("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", id, org.value_or(acme_));
        return id;
    }
    static std::string column(const Uuid& id, const std::string& expr) {
        return value<std::string>("SELECT COALESCE((" + expr + ")::text, '-') FROM agent_tasks WHERE id = $1", id);
    }
    static std::string path(const Uuid& id) { return "/tasks/" + core::to_string(id); }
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

TEST_F(TaskRoutes, ChangesFollowTheAccessRulesAndRefuseBadKeys) {
    auto mine = quest(ann_);
    auto elsewhere = quest(ann_, {}, world_->make.org());
    auto bobs_quest = quest(bob_, {.agent = bobs_});
    struct Case {
        Uuid who;
        Uuid quest;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {ann_, mine, R"({"foo":1})", 404},
        {ann_, mine, R"({"status":"DONE"})", 400},
        {ann_, mine, R"({"status":null})", 400},
        {ann_, mine, R"({"assigned_agent_id":5})", 400},
        {ann_, mine, R"({"assignee_user_id":"nope"})", 400},
        {ann_, mine, json{{"assignee_user_id", core::to_string(core::new_uuid())}}.dump(), 400},
        {ann_, mine, R"({"time_limit_minutes":4})", 400},
        {ann_, mine, R"({"time_limit_minutes":10.5})", 400},
        {ann_, mine, R"({"time_limit_minutes":18446744073709551615})", 400},
        {ann_, mine, R"({"pace":"sprint"})", 400},
        {ann_, mine, json{{"assigned_agent_id", core::to_string(bobs_)}}.dump(), 403},
        {boss_, mine, R"({"title":"x"})", 403},
        {boss_, mine, R"({"pace":"quick"})", 403},
        {boss_, mine, R"({"foo":1})", 403},
        {bob_, mine, R"({"status":"done"})", 404},
        {ann_, bobs_quest, R"({"status":"done"})", 404},
        {boss_, elsewhere, R"({"status":"done"})", 404},
        {ann_, elsewhere, R"({"title":"x"})", 404},
    };
    for (const auto& c : cases) {
        auto r = call(c.who, "PATCH", path(c.quest), c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, "") << c.body;
    }
    EXPECT_EQ(column(mine, "title || status || COALESCE(time_limit_secs::text, '-')"), "questtodo-");

    EXPECT_EQ(ok_json(call(ann_, "PATCH", path(mine), "{}")), json({{"ok", true}}));
    EXPECT_EQ(ok_json(call(ann_, "PATCH", path(mine), R"({"title":"Renamed","time_limit_minutes":1440,"pace":"quick"})")),
              json({{"ok", true}}));
    EXPECT_EQ(column(mine, "title || time_limit_secs || pace"), "Renamed86400quick");
    // An admin who does not own the quest may still move it, and a key beside a status change that
    // names no column does not stop the change.
    auto moved = ok_json(call(boss_, "PATCH", path(mine), R"({"status":"in_progress","time_limit_minutes":null})"));
    EXPECT_EQ(moved["status"], "in_progress");
    EXPECT_EQ(column(mine, "time_limit_secs"), "-");
    EXPECT_EQ(ok_json(call(ann_, "PATCH", path(mine), R"({"status":"done","foo":1})"))["status"], "done");
    EXPECT_EQ(column(mine, "status"), "done");
    // The owner of the assigned agent may move someone else's quest.
    EXPECT_EQ(ok_json(call(bob_, "PATCH", path(bobs_quest), R"({"status":"review"})"))["status"], "review");

    // Pull requests: a second, different one conflicts.
    auto repo = quest(ann_);
    world_->exec("UPDATE agent_tasks SET repo = 'acme/app' WHERE id = $1", repo);
    auto pr = [&](int n) {
        return json{{"pr_url", "https://github.com/acme/app/pull/" + std::to_string(n)}, {"pr_number", n}}.dump();
    };
    EXPECT_EQ(call(ann_, "PATCH", path(repo), pr(3)).status, 200);
    EXPECT_EQ(call(ann_, "PATCH", path(repo), pr(4)).status, 409);
    EXPECT_EQ(call(ann_, "PATCH", path(repo), R"({"pr_url":"https://github.com/acme/app/pull/3"})").status, 400);
}

TEST_F(TaskRoutes, AssignmentsGoToTheAgentFirstAndClearWithEmptyIds) {
    auto id = quest(ann_);
    auto given = ok_json(call(ann_, "PATCH", path(id),
                              json{{"assigned_agent_id", core::to_string(ada_)}, {"assignee_user_id", core::to_string(bob_)}}
                                  .dump()));
    EXPECT_EQ(given["status"], "todo");
    EXPECT_EQ(column(id, "assigned_agent_id::text || COALESCE(assignee_user_id::text, '-')"), core::to_string(ada_) + "-");
    // Re-sending the current agent needs no right to manage it.
    world_->exec("UPDATE agent_profiles SET owner_user_id = $2 WHERE id = $1", ada_, boss_);
    EXPECT_EQ(call(ann_, "PATCH", path(id), json{{"assigned_agent_id", core::to_string(ada_)}}.dump()).status, 200);
    world_->exec("UPDATE agent_profiles SET owner_user_id = $2 WHERE id = $1", ada_, ann_);
    ok_json(call(ann_, "PATCH", path(id), R"({"assigned_agent_id":""})"));
    EXPECT_EQ(column(id, "assigned_agent_id"), "-");
    ok_json(call(ann_, "PATCH", path(id), json{{"assignee_user_id", core::to_string(bob_)}}.dump()));
    EXPECT_EQ(column(id, "assignee_user_id"), core::to_string(bob_));
    // The person assigned to a quest without agent may move it.
    EXPECT_EQ(ok_json(call(bob_, "PATCH", path(id), R"({"status":"review"})"))["status"], "review");
}

TEST_F(TaskRoutes, CancellingCleansUpAndStopsRunsButLeavesADoneQuestDone) {
    auto open = quest(ann_, {.agent = ada_, .status = "in_progress"});
    auto session = world_->make.session(ada_, {.role = "task", .quest = open});
    auto queued = world_->make.run(session, ada_, {.kind = "task", .quest = open});
    auto running = world_->make.run(session, ada_, {.kind = "task", .status = "running", .quest = open});
    // A run that a device holds under a lease.
    auto device = world_->make.device(ann_);
    auto on_device = world_->make.run(world_->make.session(ada_, {.role = "review", .quest = open, .device = device}),
                                      ada_, {.kind = "review", .status = "running", .quest = open});
    auto lease = value<Uuid>("INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at) VALUES"
                             " (gen_random_uuid(), $1, $2, sha256(gen_random_uuid()::text::bytea), NOW() + INTERVAL '60"
                             " seconds') RETURNING id",
                             on_device, device);
    world_->exec("UPDATE session_runs SET lease_id = $2, runner_id = $3, started_at = NOW() WHERE id = $1", on_device,
                 lease, device);
    auto cancelled = ok_json(call(ann_, "PATCH", path(open), R"({"status":"cancelled"})"));
    EXPECT_EQ(cancelled, json({{"ok", true}, {"status", "cancelled"}, {"stopping_runs", 2}}));
    EXPECT_EQ(value<std::string>("SELECT status || '|' || error FROM session_runs WHERE id = $1", on_device),
              "failed|Stopped by Ann. Do not restart this work unless they ask.");
    EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE id = $1", lease), "cancelled");
    EXPECT_EQ(value<std::string>("SELECT status || '|' || error FROM session_runs WHERE id = $1", queued),
              "cancelled|Quest cancelled by Ann");
    // A run of the world worker keeps running with the request on it.
    EXPECT_EQ(value<std::string>("SELECT status || '|' || stop_requested_by FROM session_runs WHERE id = $1", running),
              "running|Ann");
    auto event = "SELECT payload::text FROM world_events WHERE type = 'task.cancelled' AND task_id = $1 ORDER BY seq DESC"
                 " LIMIT 1";
    auto payload = json::parse(value<std::string>(event, open));
    EXPECT_EQ(payload["was_open"], true);
    EXPECT_EQ(payload["dropped_runs"], 1);
    EXPECT_EQ(payload["by"], "Ann");

    auto done = quest(ann_, {.status = "done"});
    EXPECT_EQ(ok_json(call(ann_, "PATCH", path(done), R"({"status":"cancelled"})")),
              json({{"ok", true}, {"status", "done"}, {"stopping_runs", 0}}));
    EXPECT_EQ(column(done, "status"), "done");
    EXPECT_EQ(json::parse(value<std::string>(event, done))["was_open"], false);
}

TEST_F(TaskRoutes, DeletingTakesThePartsAlongAndOnlyForTheOwnerInTheirOrganisation) {
    auto top = quest(ann_);
    auto part = quest(ann_);
    auto leaf = quest(ann_);
    world_->exec("UPDATE agent_tasks SET parent_task_id = $2 WHERE id = $1", part, top);
    world_->exec("UPDATE agent_tasks SET parent_task_id = $2 WHERE id = $1", leaf, part);
    auto left = "SELECT count(*) FROM agent_tasks WHERE id IN ($1, $2, $3)";
    EXPECT_EQ(call(boss_, "DELETE", path(top)).status, 404) << "an admin may not delete another's quest";
    EXPECT_EQ(call(ann_, "DELETE", path(part)).status, 200);
    EXPECT_EQ(value<std::int64_t>(left, top, part, leaf), 1);
    part = quest(ann_);
    world_->exec("UPDATE agent_tasks SET parent_task_id = $2 WHERE id = $1", part, top);
    EXPECT_EQ(ok_json(call(ann_, "DELETE", path(top))), json({{"ok", true}}));
    EXPECT_EQ(value<std::int64_t>(left, top, part, leaf), 0);
    auto again = call(ann_, "DELETE", path(top));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "");

    auto elsewhere = quest(ann_, {}, world_->make.org());
    EXPECT_EQ(call(ann_, "DELETE", path(elsewhere)).status, 404);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_tasks WHERE id = $1", elsewhere), 1);
}

}  // namespace
