// A best-of prework kept going over a real database: one reminder, then the quest fails; and a
// quest's options read back with their defaults.
#include "shared/src/quests/best_of_prework.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/options.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using nubo::testing::must;
using nubo::testing::run_task;

class BestOfPrework : public nubo::testing::OwnedAgentTest {
protected:
    void SetUp() override {
        quest_ = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
        exec("UPDATE agent_tasks SET attempts = 2 WHERE id = $1", quest_);
        session_ = make_.session(agent_, {.role = "task", .quest = quest_});
        exec("UPDATE agent_sessions SET asked_by = '{\"best_of_prework\": \"pending\", \"attempts\": 2}' WHERE id = $1",
             session_);
    }
    bool require(const Uuid& run) {
        return must(run_task(require_best_of_prework(store_, agent_, quest_, session_, run)));
    }
    Uuid completed() { return make_.run(session_, agent_, {.kind = "task", .status = "completed", .quest = quest_}); }

    Uuid quest_{};
    Uuid session_{};
};

TEST_F(BestOfPrework, OneReminderThenTheQuestFailsEvenWithAnAnswerFoldedIntoTheReminder) {
    auto first = completed();
    EXPECT_TRUE(require(first));
    auto reminder = text<Uuid>("SELECT id FROM session_runs WHERE session_id = $1 AND kind = 'followup'", session_);
    EXPECT_EQ(text("SELECT prompt FROM session_runs WHERE id = $1", reminder), prework::kBestOfPreworkIncomplete);
    EXPECT_EQ(text("SELECT activity FROM session_runs WHERE id = $1", reminder), "Preparing the attempts");
    EXPECT_FALSE(require(first)) << "the reminder carries the prework on";

    // An answer saved while the quest waited is folded into the reminder when it is queued.
    exec(
        "UPDATE session_runs SET status = 'completed', prompt = prompt || "
        "E'\\n\\n[clarification answered while this quest was waiting]\\nuse B' WHERE id = $1",
        reminder);
    EXPECT_TRUE(require(reminder));
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND kind = 'followup'", session_), 1);
    EXPECT_EQ(text("SELECT status || '/' || error_message FROM agent_tasks WHERE id = $1", quest_),
              "failed/" + std::string(prework::kBestOfPreworkFailed));
    EXPECT_EQ(
        text("SELECT status || '/' || (asked_by->>'best_of_prework') FROM agent_sessions WHERE id = $1", session_),
        "archived/failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_events WHERE type = 'task.finished' AND task_id = $1", quest_), 1);
    EXPECT_FALSE(require(reminder)) << "a failed quest is left alone";
}

TEST_F(BestOfPrework, NothingAppliesOutsideAPendingPreworkOfSeveralAttempts) {
    auto run = completed();
    exec("UPDATE agent_sessions SET asked_by = '{\"best_of_prework\": \"pending\", \"attempts\": 1}' WHERE id = $1",
         session_);
    EXPECT_FALSE(require(run));
    exec("UPDATE agent_sessions SET asked_by = '{\"best_of_prework\": \"released\", \"attempts\": 2}' WHERE id = $1",
         session_);
    EXPECT_FALSE(require(run));
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND kind = 'followup'", session_), 0);
}

TEST_F(BestOfPrework, ASinglePreworkEndsOnlyWithTheRunThatOwnsIt) {
    exec(
        "UPDATE agent_sessions SET asked_by = '{\"before_big_work_phase\": \"pending\", \"before_big_work\": "
        "\"just_build\", \"other\": 1}' WHERE id = $1",
        session_);
    auto older = completed();
    auto newer = completed();
    auto finish = [&](const Uuid& run) {
        return must(c_.transaction([&](core::db::Tx& tx) { return finish_owned_prework_in(tx, session_, run); }));
    };
    EXPECT_FALSE(finish(older));
    EXPECT_EQ(text("SELECT asked_by->>'before_big_work_phase' FROM agent_sessions WHERE id = $1", session_), "pending");
    EXPECT_TRUE(finish(newer));
    EXPECT_EQ(text("SELECT asked_by::text FROM agent_sessions WHERE id = $1", session_), R"({"other": 1})");
}

TEST_F(BestOfPrework, OptionsOfAnUnknownQuestAreTheDefaults) {
    auto options = must(c_.transaction([&](core::db::Tx& tx) { return quest_options_in(tx, core::new_uuid()); }));
    EXPECT_EQ(options, QuestOptions{});
    EXPECT_EQ(options.pace, "normal");
    EXPECT_TRUE(run_task(set_quest_options(store_, core::new_uuid(), ValidChoice{}))) << "nothing to store";
}

}  // namespace
}  // namespace nubo::quests
