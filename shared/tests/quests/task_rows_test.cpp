// Quest rows as lists and changes see them: who sees which quest, the row lock, parts, workspaces,
// a report's organisation and the quest of a pull request.
#include "shared/src/quests/task_rows.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "core/time.hpp"
#include "shared/src/reports/report.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace nubo::quests {
namespace {

class TaskRowsTest : public ::testing::Test {
protected:
    TaskRowsTest() : conn_(testing::open_conn(testing::fresh_database())), make_(conn_) {}

    template <class... A>
    void sql(std::string_view text, const A&... args) {
        if (auto r = conn_.exec(text, args...); !r) throw std::runtime_error(r.error().what());
    }
    Uuid quest(const Uuid& user, testing::QuestSpec spec = {}) { return make_.quest(user, spec); }
    static std::vector<Uuid> ids(const std::vector<TaskBrief>& briefs) {
        std::vector<Uuid> out;
        for (const auto& b : briefs) out.push_back(b.id);
        return out;
    }

    core::db::Conn conn_;
    testing::Factory make_;
};

TEST_F(TaskRowsTest, ListingsShowWhatThePersonMaySee) {
    auto me = make_.person(), other = make_.person();
    auto mine = make_.agent({.owner = me}), theirs = make_.agent({.owner = other});

    auto given_away = quest(me, {.agent = theirs});
    auto asked_of_me = quest(other);
    auto done = quest(me, {.agent = mine, .status = "done"});
    auto failed = quest(me, {.status = "failed"});
    auto cancelled = quest(me, {.status = "cancelled"});
    auto archived_plan = quest(me, {.agent = mine});
    sql("UPDATE agent_tasks SET assignee_user_id = $2 WHERE id = $1", asked_of_me, me);
    // The stored columns of another query's view stay at their defaults in these listings.
    sql("UPDATE agent_tasks SET plan_first = true, pace = 'urgent' WHERE id = $1", failed);
    auto plan = [&](const Uuid& quest, const char* status) {
        auto session = make_.session(mine, {.role = "task", .status = status, .quest = quest});
        sql("UPDATE agent_sessions SET plan_state = 'awaiting' WHERE id = $1", session);
    };
    plan(failed, "active");
    plan(done, "active");
    plan(archived_plan, "archived");
    // Every update stamps updated_at with its own transaction's time: touch them oldest first.
    for (const auto& q : {archived_plan, cancelled, failed, done, asked_of_me, given_away})
        sql("UPDATE agent_tasks SET title = title WHERE id = $1", q);

    auto all = owner_tasks_in(conn_, me, std::nullopt, false, 10, std::nullopt).value();
    EXPECT_EQ(ids(all), (std::vector<Uuid>{asked_of_me, done, failed, cancelled, archived_plan}));
    for (const auto& b : all) EXPECT_EQ(b.plan_waiting, b.id == failed) << b.title;

    auto open = owner_tasks_in(conn_, me, std::nullopt, true, 10, std::nullopt).value();
    EXPECT_EQ(ids(open), (std::vector<Uuid>{asked_of_me, failed, archived_plan}));
    EXPECT_EQ(ids(owner_tasks_in(conn_, me, mine, false, 1, std::nullopt).value()), (std::vector<Uuid>{done}));
    auto elsewhere = make_.org();
    sql("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", asked_of_me, elsewhere);  // now the newest
    EXPECT_EQ(ids(owner_tasks_in(conn_, me, std::nullopt, false, 10, elsewhere).value()),
              (std::vector<Uuid>{asked_of_me}));

    EXPECT_EQ(ids(agent_tasks_in(conn_, theirs, false, 10).value()), (std::vector<Uuid>{given_away}));
    auto everyone = ids(agent_tasks_in(conn_, std::nullopt, true, 10).value());
    EXPECT_EQ(everyone.size(), 4u);
    EXPECT_EQ(std::count(everyone.begin(), everyone.end(), given_away), 1);

    auto brief = *std::find_if(all.begin(), all.end(), [&](const TaskBrief& b) { return b.id == failed; });
    EXPECT_EQ(core::json::to_text(brief),
              R"({"id":")" + core::to_string(failed) +
                  R"(","title":"quest","status":"failed","repo":null,"pr_url":null,"assigned_agent_id":null,)"
                  R"("assignee_user_id":null,"result_content":null,"updated_at":")" +
                  core::to_rfc3339(*brief.updated_at) +
                  R"(","user_id":null,"plan_first":false,"attempts":null,"plan_waiting":true,"pace":null,)"
                  R"("milestones":[]})");
}

TEST_F(TaskRowsTest, TheRowLockPartsAndWorkspaces) {
    auto me = make_.person(), other = make_.person();
    EXPECT_EQ(lock_task_in(conn_, core::new_uuid()).error().what(), "task not found");

    auto top = quest(me, {.title = "top"});
    auto first = quest(me, {.title = "first"}), second = quest(me, {.title = "second"});
    auto grandchild = quest(me, {.title = "grandchild"});
    sql("UPDATE agent_tasks SET parent_task_id = $2, created_at = NOW() + interval '1 minute' WHERE id = $1", second,
        top);
    sql("UPDATE agent_tasks SET parent_task_id = $2 WHERE id = $1", first, top);
    sql("UPDATE agent_tasks SET parent_task_id = $2 WHERE id = $1", grandchild, first);

    auto locked = lock_task_in(conn_, first).value();
    EXPECT_EQ(locked, (TaskRef{first, "first", "todo", std::nullopt, me}));
    auto parts = quest_parts_in(conn_, top).value();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].id, first);
    EXPECT_EQ(parts[1].id, second);

    auto org = conn_.query_scalar<Uuid>("SELECT org_id FROM agent_tasks WHERE id = $1", top).value();
    EXPECT_EQ(workspace_task_id_in(conn_, grandchild, me, org).value(), first);
    EXPECT_EQ(workspace_task_id_in(conn_, top, me, org).value(), top);
    EXPECT_EQ(workspace_task_id_in(conn_, top, other, org).value(), std::nullopt);
}

TEST_F(TaskRowsTest, AReportBelongsToItsAgentsOrItsQuestsOrganisation) {
    auto me = make_.person();
    auto agent_org = make_.org(), quest_org = make_.org();
    auto agent = make_.agent({.owner = me, .org = agent_org});
    auto q = quest(me);
    sql("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", q, quest_org);

    reports::NewReport report{.owner_user_id = me, .author = reports::ReportAuthor::agent(agent), .task_id = q};
    EXPECT_EQ(report_org_in(conn_, report).value(), agent_org);
    report.author = reports::ReportAuthor::person(me);
    EXPECT_EQ(report_org_in(conn_, report).value(), quest_org);
    report.task_id.reset();
    EXPECT_EQ(report_org_in(conn_, report).value(),
              conn_.query_scalar<Uuid>("SELECT world_default_org()").value());
}

TEST_F(TaskRowsTest, TheQuestOfAPullRequest) {
    auto me = make_.person();
    auto older = quest(me), newer = quest(me), elsewhere = quest(me);
    auto org = conn_.query_scalar<Uuid>("SELECT org_id FROM agent_tasks WHERE id = $1", older).value();
    sql("UPDATE agent_tasks SET pr_url = 'https://github.com/O/R/pull/7', created_at = NOW() - interval '1 hour' "
        "WHERE id = $1",
        older);
    sql("UPDATE agent_tasks SET pr_url = 'https://github.com/O/R/pull/7' WHERE id = $1", newer);
    sql("UPDATE agent_tasks SET pr_url = 'https://github.com/o/r/pull/7', org_id = $2 WHERE id = $1", elsewhere,
        make_.org());

    EXPECT_EQ(quest_for_pr_in(conn_, org, "o/r", 7).value(), newer);
    EXPECT_EQ(quest_for_pr_in(conn_, org, "o/r", 8).value(), std::nullopt);
    EXPECT_EQ(quest_for_pr_in(conn_, std::nullopt, "o/r", 7).value(), std::nullopt);

    const std::pair<std::pair<const char*, std::int64_t>, const char*> refusals[] = {
        {{"o/r", 0}, "pull request number must be positive"},
        {{"o/r", -5}, "pull request number must be positive"},
        {{"o/r", 2147483648}, "pull request number is too large"},
        {{"o/r", -2147483649}, "pull request number is too large"},
        {{"x", 0}, "repository must be an owner/name GitHub repository"},
    };
    for (const auto& [args, sentence] : refusals)
        EXPECT_EQ(quest_for_pr_in(conn_, org, args.first, args.second).error().what(), sentence) << args.first;
}

}  // namespace
}  // namespace nubo::quests
