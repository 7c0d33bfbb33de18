// A quest's clarification card over a real database: posted once for the run that asked, and
// answered only by the owner while the quest still waits, which queues the run that goes on.
#include "shared/src/clarifications/quest_cards.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::clarifications {
namespace {

using nlohmann::json;
using nubo::testing::run_task;

class QuestCards : public nubo::testing::OwnedAgentTest {
protected:
    void SetUp() override {
        quest_ = make_.quest(owner_, {.title = "Fix login", .agent = agent_, .status = "in_progress"});
        session_ = make_.session(agent_, {.role = "task", .quest = quest_});
        run_ = make_.run(session_, agent_, {.kind = "task", .status = "completed", .quest = quest_});
    }
    bool post(bool back_to_planning = false) {
        auto posted =
            run_task(post_clarification(store_, ClarificationPost{.asker = {agent_, "Ada", quest_, session_, run_},
                                                                  .question = "\nWhich provider?\n",
                                                                  .choices = {"A", "B"},
                                                                  .back_to_planning = back_to_planning}));
        EXPECT_TRUE(posted) << posted.error().what();
        return posted && *posted;
    }
    Uuid card() { return text<Uuid>("SELECT id FROM agent_messages WHERE meta ? 'clarification'"); }
    AnswerOutcome answer(const Uuid& user) {
        auto c = card();
        auto outcome =
            run_task(answer_clarification(store_, ClarificationAnswer{.agent = agent_,
                                                                      .card = c,
                                                                      .by = "Bo",
                                                                      .text = " B ",
                                                                      .user = user,
                                                                      .meta = {{"answers", core::to_string(c)}}}));
        EXPECT_TRUE(outcome) << outcome.error().what();
        return outcome ? *outcome : AnswerOutcome{};
    }
    std::int64_t events(const std::string& type) {
        return count("SELECT COUNT(*) FROM world_events WHERE type = $1 AND agent_id = $2", type, agent_);
    }

    Uuid quest_{};
    Uuid session_{};
    Uuid run_{};
};

TEST_F(QuestCards, ACardIsPostedOnceAndTheQuestWaits) {
    EXPECT_TRUE(post());
    EXPECT_TRUE(post()) << "a repeated settlement posts nothing but is handled";
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE meta ? 'clarification'"), 1);
    EXPECT_EQ(text("SELECT body FROM agent_messages WHERE id = $1", card()),
              "Questions before \"Fix login\":\n\nWhich provider?");
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "clarifying");
    EXPECT_EQ(text("SELECT status_detail FROM agent_profiles WHERE id = $1", agent_), "Waiting for answers");
    EXPECT_EQ(events("attention.requested"), 1);

    exec("UPDATE agent_sessions SET status = 'archived' WHERE id = $1", session_);
    EXPECT_FALSE(post()) << "the session is gone";
}

TEST_F(QuestCards, OnlyTheOwnerAnswersAndTheAnswerReopensAFailedQuest) {
    ASSERT_TRUE(post());
    auto messages = count("SELECT COUNT(*) FROM agent_messages");
    auto someone = make_.person();
    EXPECT_TRUE(std::holds_alternative<AnswerOutcome::NoLongerWaiting>(answer(someone).value));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages"), messages);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE kind = 'followup'"), 0);

    exec("UPDATE agent_tasks SET status = 'failed', error_message = 'stopped' WHERE id = $1", quest_);
    auto outcome = answer(owner_);
    const auto* answered = std::get_if<AnswerOutcome::Answered>(&outcome.value);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", quest_), "in_progress");
    auto prompt = text("SELECT prompt FROM session_runs WHERE id = $1 AND kind = 'followup'", answered->run);
    EXPECT_TRUE(prompt.starts_with("[questions answered by Bo]\nOriginal request:\np\n\nQuestions:\nQuestions before "))
        << prompt;
    EXPECT_NE(prompt.find("\n\nAnswers:\nB\n\nContinue the original quest"), std::string::npos) << prompt;
    EXPECT_EQ(text("SELECT payload->>'message_id' FROM world_events WHERE type = 'task.clarified'"),
              core::to_string(card()));
    EXPECT_EQ(events("task.clarified"), 1);
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "approved");
    EXPECT_TRUE(std::holds_alternative<AnswerOutcome::NoLongerWaiting>(answer(owner_).value)) << "answered already";
}

TEST_F(QuestCards, AnAnswerGivenWhilePlanningBuildsWhenPlanFirstIsOff) {
    exec(
        "UPDATE agent_sessions SET plan_state = 'planning', asked_by = '{\"before_big_work_phase\": \"pending\"}' "
        "WHERE id = $1",
        session_);
    ASSERT_TRUE(post(true));
    auto outcome = answer(owner_);
    const auto* answered = std::get_if<AnswerOutcome::Answered>(&outcome.value);
    ASSERT_NE(answered, nullptr);
    EXPECT_TRUE(text("SELECT prompt FROM session_runs WHERE id = $1", answered->run).ends_with(prework::kPlanSkip));
    EXPECT_EQ(text("SELECT plan_state FROM agent_sessions WHERE id = $1", session_), "approved");
    EXPECT_EQ(text("SELECT COALESCE(asked_by::text, 'null') FROM agent_sessions WHERE id = $1", session_), "null");
    EXPECT_EQ(text("SELECT payload->>'by' FROM world_events WHERE type = 'task.plan_approved'"), "Nubo");
}

TEST_F(QuestCards, AReplyToAnOrdinaryMessageIsNoQuestClarification) {
    auto plain = text<Uuid>(
        "INSERT INTO agent_messages (agent_id, author_kind, body) VALUES ($1, 'agent', 'hi') "
        "RETURNING id",
        agent_);
    auto outcome = run_task(answer_clarification(
        store_, ClarificationAnswer{.agent = agent_, .card = plain, .by = "Bo", .text = "ok", .user = owner_}));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<AnswerOutcome::NotQuestClarification>(outcome->value));
}

}  // namespace
}  // namespace nubo::clarifications
