// Follow-ups into a quest's task session over a real database: the sessions that refuse them with
// the sender's sentence, and how a waiting plan moves on with the message.
#include "core/tests/support/run.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/conversations/task_resume.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::conversations {
namespace {

using nlohmann::json;
using nubo::testing::must;
using nubo::testing::run_task;

class QuestFollowups : public nubo::testing::OwnedAgentTest {
protected:
    void SetUp() override {
        quest_ = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
        session_ = make_.session(agent_, {.role = "task", .quest = quest_});
        exec("UPDATE agent_sessions SET cli_session_id = 'cli-1' WHERE id = $1", session_);
        make_.run(session_, agent_, {.kind = "task", .status = "completed", .quest = quest_});
    }
    Result<runs::SessionRun> send(const std::string& text) {
        auto session = must(c_.transaction([&](core::db::Tx& tx) { return runs::get_session_in(tx, session_); }));
        return run_task(start_followup(store_, *session, text, "Bo", false));
    }
    // A posted plan card of the session, still open.
    void plan_card() {
        exec(
            "INSERT INTO agent_messages (agent_id, author_kind, body, meta) VALUES ($1, 'agent', 'plan', "
            "jsonb_build_object('plan', jsonb_build_object('session_id', $2::text)))",
            agent_, session_);
    }
    std::int64_t events(const std::string& type) {
        return count("SELECT COUNT(*) FROM world_events WHERE type = $1 AND agent_id = $2", type, agent_);
    }

    Uuid quest_{};
    Uuid session_{};
};

TEST_F(QuestFollowups, SessionsThatCannotTakeAMessageSaySo) {
    exec("UPDATE agent_sessions SET plan_state = 'clarifying' WHERE id = $1", session_);
    auto clarifying = send("hi");
    ASSERT_FALSE(clarifying);
    EXPECT_EQ(clarifying.error().what(), std::string("that quest is waiting for answers to its clarification card. "
                                                     "Answer the card instead of messaging the session"));
    exec("UPDATE agent_sessions SET plan_state = NULL, status = 'archived' WHERE id = $1", session_);
    auto archived = send("hi");
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error().what(),
              "archived sessions cannot receive follow-ups. Resume the quest instead: start_task on task_id " +
                  core::to_string(quest_) +
                  " continues it in a fresh session on the same branch, with the last report handed over");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE kind = 'followup'"), 0);
}

TEST_F(QuestFollowups, AMessageToAWaitingPlanSendsItBackWhenPlanFirstIsOn) {
    exec("UPDATE agent_tasks SET plan_first = TRUE WHERE id = $1", quest_);
    exec("UPDATE agent_sessions SET plan_state = 'awaiting' WHERE id = $1", session_);
    plan_card();
    auto run = send("use the other table");
    ASSERT_TRUE(run) << run.error().what();
    EXPECT_EQ(run->prompt, "[follow-up from Bo]\nuse the other table\n\n" + std::string(prework::kPlanFeedback));
    EXPECT_EQ(run->request, (json{{"from", "Bo"}, {"text", "use the other table"}}));
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "planning");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM agent_messages WHERE agent_id = $1 AND body = 'Sent back for changes.'", agent_),
        1);
}

TEST_F(QuestFollowups, AMessageToAWaitingPlanBuildsItWhenPlanFirstIsOff) {
    exec(
        "UPDATE agent_sessions SET plan_state = 'awaiting', asked_by = '{\"before_big_work_phase\": \"planning\"}' "
        "WHERE id = $1",
        session_);
    auto run = send("go");
    ASSERT_TRUE(run) << run.error().what();
    EXPECT_TRUE(run->prompt.ends_with(prework::kPlanSkip)) << run->prompt;
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "approved");
    EXPECT_EQ(text("SELECT COALESCE(asked_by::text, 'null') FROM agent_sessions WHERE id = $1", session_), "null");
    EXPECT_EQ(events("task.plan_approved"), 1);
    EXPECT_EQ(text("SELECT payload->>'by' FROM world_events WHERE type = 'task.plan_approved'"), "Nubo");
}

TEST_F(QuestFollowups, AFailedSessionOfAFailedQuestReopensBoth) {
    exec("UPDATE agent_sessions SET status = 'failed' WHERE id = $1", session_);
    exec("UPDATE agent_tasks SET status = 'failed', error_message = 'broke' WHERE id = $1", quest_);
    auto run = send("try again");
    ASSERT_TRUE(run) << run.error().what();
    EXPECT_TRUE(run->prompt.ends_with(prework::kReopenedQuest)) << run->prompt;
    EXPECT_EQ(run->timeout_secs, 3600);
    EXPECT_EQ(text("SELECT status FROM agent_sessions WHERE id = $1", session_), "active");
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", quest_), "in_progress");
}

TEST_F(QuestFollowups, AReviewTakesMessagesWhenThePersonAskedForItOrTheQuestIsDone) {
    auto review = make_.session(agent_, {.role = "review", .quest = quest_});
    struct Case {
        bool manual;
        bool started;
        std::string quest_status;
        std::optional<std::string> refusal;
    } cases[] = {
        {true, true, "in_progress", std::nullopt},
        {false, true, "done", std::nullopt},
        {false, true, "in_progress",
         "that session is being reviewed; wait for the review to finish or stop the "
         "review run, then message it again"},
        {true, false, "in_progress",
         "that session has not started yet. If the quest stalled before it began, "
         "start_task on task_id " +
             core::to_string(quest_) + " opens a fresh session for it"},
    };
    for (const auto& c : cases) {
        exec(
            "UPDATE agent_sessions SET asked_by = jsonb_build_object('manual', $2::bool), "
            "cli_session_id = CASE WHEN $3 THEN 'cli-2' END WHERE id = $1",
            review, c.manual, c.started);
        exec("UPDATE agent_tasks SET status = $2 WHERE id = $1", quest_, c.quest_status);
        auto session = must(c_.transaction([&](core::db::Tx& tx) { return runs::get_session_in(tx, review); }));
        auto run = run_task(start_followup(store_, *session, "look at auth", "Bo", false));
        if (c.refusal) {
            ASSERT_FALSE(run);
            EXPECT_EQ(run.error().what(), *c.refusal);
        } else {
            ASSERT_TRUE(run) << run.error().what();
            EXPECT_TRUE(run->prompt.ends_with(prework::kDefaultFollowup));
        }
    }
}

// Resuming a quest in its own session.
TEST_F(QuestFollowups, AResumeIsRefusedBusyOrApprovesAPlanThatNoLongerNeedsApproval) {
    auto resume = [&] {
        return run_task(resume_task_session_with_continuation(
            store_,
            ResumeRequest{.agent = agent_, .quest = quest_, .note = "carry on", .from = "Bo", .prompt = "pick up"}));
    };
    exec("UPDATE agent_sessions SET plan_state = 'awaiting' WHERE id = $1", session_);
    auto resumed = resume();
    ASSERT_TRUE(resumed) << resumed.error().what();
    const auto* r = std::get_if<quests::TaskResume::Resumed>(&resumed->state);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->session_id, session_);
    auto prompt = text("SELECT prompt FROM session_runs WHERE id = $1", r->run_id);
    EXPECT_EQ(prompt, std::string(prework::kPlanSkip) + "\n\npick up");
    EXPECT_EQ(text<std::int32_t>("SELECT timeout_secs FROM session_runs WHERE id = $1", r->run_id), 3600);
    EXPECT_EQ(text("SELECT request::text FROM session_runs WHERE id = $1", r->run_id),
              R"({"from": "Bo", "text": "carry on"})");
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "approved");
    EXPECT_EQ(events("task.plan_approved"), 1);

    auto runs_before = count("SELECT COUNT(*) FROM session_runs");
    auto busy = resume();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->state, (quests::TaskResume{quests::ActiveRun{session_, "followup", "queued"}}).state);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs"), runs_before);

    exec("UPDATE agent_tasks SET status = 'cancelled' WHERE id = $1", quest_);
    auto cancelled = resume();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().what(), std::string("this quest was cancelled, so it will not be started. Create a new "
                                                    "quest if the work is still wanted"));
    auto preview = run_task(resume_preview(store_, agent_, quest_));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->problem(), cancelled.error().what());
}

}  // namespace
}  // namespace nubo::conversations
