// A plan's way through a quest over a real database: posted once as a card, approved in chat
// with its cards answered, the decision and its event committed together, and a task session
// switched to planning on its own.
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/plans/plan_decisions.hpp"
#include "shared/src/plans/plan_posting.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::plans {
namespace {

using nlohmann::json;
using nubo::testing::must;
using nubo::testing::run_task;

class Plans : public nubo::testing::OwnedAgentTest {
protected:
    // A quest in progress with a task session whose first run has completed.
    void SetUp() override {
        quest_ = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
        session_ = make_.session(agent_, {.role = "task", .quest = quest_});
        run_ = make_.run(session_, agent_, {.kind = "task", .status = "completed", .quest = quest_});
    }
    void plan_state(const std::string& state) {
        exec("UPDATE agent_sessions SET plan_state = $2 WHERE id = $1", session_, state);
    }
    void post(const std::string& title) {
        auto posted =
            run_task(post_plan(store_, PlanPost{{agent_, "Ada", quest_, session_, run_}, title, "\n\n1. do it\n"}));
        ASSERT_TRUE(posted) << posted.error().what();
    }
    std::int64_t events(const std::string& type) {
        return count("SELECT COUNT(*) FROM world_events WHERE type = $1 AND agent_id = $2", type, agent_);
    }
    Result<PlanApproval> approve() {
        return c_.transaction([&](core::db::Tx& tx) { return approve_plan_in(tx, quest_, "Bo", "Ada", "Approve"); });
    }

    Uuid quest_{};
    Uuid session_{};
    Uuid run_{};
};

TEST_F(Plans, APlanIsPostedOnceWithItsCardEventsAndWaitingPresence) {
    plan_state("awaiting");
    std::string title(200, 'x');
    post(title);
    post(title);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE agent_id = $1", agent_), 1);
    auto meta = text<json>("SELECT meta FROM agent_messages WHERE agent_id = $1", agent_);
    EXPECT_EQ(meta["kind"], "ask");
    EXPECT_EQ(meta["choices"], (json{"Approve", "Redirect"}));
    EXPECT_EQ(meta["plan"]["session_id"], core::to_string(session_));
    EXPECT_EQ(text("SELECT body FROM agent_messages WHERE agent_id = $1", agent_),
              "Plan for \"" + title + "\", waiting for your approval:\n\n1. do it");
    EXPECT_EQ(events("task.plan_ready"), 1);
    EXPECT_EQ(events("attention.requested"), 1);
    EXPECT_EQ(text("SELECT status FROM agent_profiles WHERE id = $1", agent_), "waiting");
    EXPECT_EQ(count("SELECT char_length(status_detail) FROM agent_profiles WHERE id = $1", agent_), 120);
    EXPECT_EQ(events("agent.status"), 1);
}

TEST_F(Plans, NoCardWhenTheSessionOrQuestNoLongerWaits) {
    plan_state("planning");
    post("t");
    exec("UPDATE agent_tasks SET status = 'review' WHERE id = $1", quest_);
    plan_state("awaiting");
    post("t");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE agent_id = $1", agent_), 0);
    EXPECT_EQ(events("task.plan_ready"), 0);
}

TEST_F(Plans, ApprovalInChatBuildsThePlanOnceAndAnswersItsCards) {
    auto refused = approve();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error(), "it has no plan to approve; plan first is not on for it");

    plan_state("awaiting");
    post("t");
    auto approved = approve();
    ASSERT_TRUE(approved) << approved.error().what();
    EXPECT_TRUE(approved->has_value());
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "approved");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND kind = 'followup' AND activity = "
                    "'Implementing the approved plan'",
                    session_),
              1);
    auto answer =
        text<json>("SELECT meta FROM agent_messages WHERE agent_id = $1 AND body = 'Approved in chat.'", agent_);
    EXPECT_EQ(answer["auto"], true);
    EXPECT_EQ(events("task.plan_approved"), 1);
    EXPECT_EQ(text("SELECT status FROM agent_profiles WHERE id = $1", agent_), "idle");

    auto again = approve();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->error(), "its plan was already approved and is being built");
}

TEST_F(Plans, ADecisionWhoseEventFailsIsNotMade) {
    plan_state("awaiting");
    {
        nubo::testing::FailingInserts refuse(c_, "world_events", "NEW.type = 'task.plan_approved'");
        EXPECT_FALSE(approve());
    }
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "awaiting");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND kind = 'followup'", session_), 0);
}

TEST_F(Plans, AutomaticPlanningSwitchesOnlyAnUnsupersededSession) {
    auto plan = [&](bool replan, bool queue) {
        return must(c_.transaction(
            [&](core::db::Tx& tx) { return automatic_plan_in(tx, agent_, quest_, session_, run_, replan, queue); }));
    };
    auto later = make_.run(session_, agent_, {.kind = "followup", .status = "queued", .quest = quest_});
    EXPECT_FALSE(plan(false, true)) << "a newer follow-up carries the work on";
    exec("UPDATE session_runs SET status = 'cancelled', stop_requested_by = 'Bo' WHERE id = $1", later);
    EXPECT_TRUE(plan(false, true)) << "a run stopped before it started does not count";
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "planning");
    EXPECT_TRUE(text<bool>("SELECT plan_first FROM agent_tasks WHERE id = $1", quest_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND prompt = $2 AND activity = "
                    "'Planning before building'",
                    session_, prework::kPlanFirst),
              1);
    EXPECT_FALSE(plan(true, false)) << "already planning";
    plan_state("approved");
    exec("DELETE FROM session_runs WHERE session_id = $1 AND id <> $2", session_, run_);
    EXPECT_FALSE(plan(false, false));
    EXPECT_TRUE(plan(true, false));
}

TEST_F(Plans, AutomaticPlanningOfABestOfPreworkLeavesPlanFirstAlone) {
    exec("UPDATE agent_tasks SET attempts = 3 WHERE id = $1", quest_);
    auto plan = [&] {
        return must(c_.transaction(
            [&](core::db::Tx& tx) { return automatic_plan_in(tx, agent_, quest_, session_, run_, false, false); }));
    };
    EXPECT_FALSE(plan()) << "a quest of several attempts outside its prework";
    exec("UPDATE agent_sessions SET asked_by = '{\"best_of_prework\": \"pending\", \"attempts\": 3}' WHERE id = $1",
         session_);
    EXPECT_TRUE(plan());
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "planning");
    EXPECT_FALSE(text<bool>("SELECT plan_first FROM agent_tasks WHERE id = $1", quest_));
}

}  // namespace
}  // namespace nubo::plans
