// The quest record: its branch name, its row reading and its JSON form.
#include "shared/src/quests/task.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::quests {
namespace {

TEST(AgentBranchName, IssueKeysAndShortNames) {
    auto id = *core::parse_uuid("1234abcd-0000-4000-8000-000000000000");
    struct Case {
        const char* title;
        std::optional<std::string> description;
        const char* branch;
    };
    const Case cases[] = {
        {"ENG-42 Fix the login form", {}, "eng-42/fix-the-login-form"},
        {"Fix the login form for eng-42", {}, "fix-the-login-form-for-1234abcd"},
        {"[ENG-42] Fix login", {}, "eng-42/fix-login"},
        {"Tidy up", "Fixes ABC-12", "abc-12/tidy-up"},
        {"Retry: retry the upload", {}, "the-upload-1234abcd"},
        {"Upload retry", {}, "upload-retry-1234abcd"},
        {"AB-1 tweak", {}, "ab-1-tweak-1234abcd"},
        {"Café déjà vu", {}, "cafe-deja-vu-1234abcd"},
        {"!!!", {}, "task-1234abcd"},
        {"ENG-42", {}, "eng-42"},
        {"Ship ENG-7 and ENG-123", {}, "eng-123/ship-eng-7-and"},
        {"eng-123 lower first", {}, "eng-123/lower-first"},
    };
    for (const auto& c : cases) {
        AgentTask t{.id = id, .title = c.title, .description = c.description};
        EXPECT_EQ(t.agent_branch_name(), c.branch) << c.title;
    }
}

TEST(TaskOutputTarget, OnlyTheExactTextsRead) {
    EXPECT_EQ(parse_output_target("pr"), TaskOutputTarget::pr);
    EXPECT_EQ(as_str(TaskOutputTarget::slack_message), "slack_message");
    EXPECT_FALSE(parse_output_target("PR"));
    EXPECT_FALSE(parse_output_target(" pr"));
}

TEST(AgentTask, RowsAndJsonForm) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto id = make.quest(make.person(), {.title = "Fix login"});
    // A query that names its columns may leave the last three out.
    auto row = c.query_one("SELECT t.*, NULL AS skip FROM (SELECT id, user_id, assignee_user_id, title, description, "
                           "repo, kind, output_target, output_ref, source, parent_task_id, target_branch, status, "
                           "priority, position, branch, pr_url, pr_number, plan_content, result_content, feedback, "
                           "not_before, agent_session_id, error_message, cli, model, task_number, cost_usd, "
                           "external_source, external_id, external_url, slack_channel, slack_thread_ts, "
                           "assigned_agent_id, planner_agent_id, implementer_agent_id, reviewer_agent_id, "
                           "orchestrator, policy_matches, created_at, updated_at, started_at, completed_at "
                           "FROM agent_tasks WHERE id = $1) t",
                           id);
    ASSERT_TRUE(row) << row.error().what();
    auto partial = AgentTask::from_row(*row);
    EXPECT_EQ(partial.title, "Fix login");
    EXPECT_FALSE(partial.org_id);
    EXPECT_FALSE(partial.past_prs);
    auto untitled = c.query_one("SELECT id, user_id FROM agent_tasks WHERE id = $1", id);
    EXPECT_THROW(AgentTask::from_row(*untitled), core::db::DecodeError);

    auto full = get_task_in(c, id).value();
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->org_id);
    auto json = nlohmann::ordered_json::parse(full->to_json());
    ASSERT_EQ(json.size(), 46U);
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_EQ((--json.end()).key(), "past_prs");
    EXPECT_TRUE(json["description"].is_null());
    EXPECT_EQ(json["past_prs"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["title"], "Fix login");
    EXPECT_FALSE(get_task_in(c, core::new_uuid()).value());
}

}  // namespace
}  // namespace nubo::quests
