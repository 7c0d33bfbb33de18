// The texts of picking a quest back up, of why it cannot be now, and of how it was closed.
#include "shared/src/quests/resume.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

TEST(Resume, ThePromptCarriesANoteThatIsNotBlank) {
    const std::string plain =
        "[follow-up from Ada]\nPick this quest back up in this same session and quest folder. Check what is already "
        "done (diff, commits, branch, PR) before changing anything, and keep what works.\n\nWhen it is finished, or "
        "you are blocked, end with the full report block as the task prompt describes.";
    EXPECT_EQ(resume_prompt("Ada", std::nullopt), plain);
    EXPECT_EQ(resume_prompt("Ada", "   "), plain);
    auto noted = resume_prompt("Ada", " Use the new API. ");
    EXPECT_NE(noted.find("keep what works.\n\nUse the new API.\n\nWhen it is finished"), std::string::npos);
}

TEST(Resume, WhyAQuestCannotBeResumed) {
    auto session = *core::parse_uuid("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ((TaskResume{ActiveRun{session, "task", "queued"}}).problem(),
              "it already has a task run queued and waiting to start in session "
              "11111111-2222-4333-8444-555555555555. Steer that session with message_session instead of starting the "
              "quest again; if it is stuck, stop_run it first, then start the quest again");
    EXPECT_NE((TaskResume{ActiveRun{session, "review", "running"}}).problem()->find("a review run running in session"),
              std::string::npos);
    EXPECT_EQ((TaskResume{TaskResume::AwaitingPlan{session}}).problem(),
              "session 11111111-2222-4333-8444-555555555555 has a plan that is waiting for the owner's approval on the "
              "plan card. If the owner already said to go ahead, call approve_plan with this quest: that approves the "
              "plan and the session builds it. To change the plan, send feedback with message_session instead");
    EXPECT_EQ(TaskResume{TaskResume::Clarifying{}}.problem(),
              "this quest is waiting for answers to its clarification card. Answer that card before resuming it");
    EXPECT_EQ((TaskResume{TaskResume::Resumed{session, session}}).problem(), std::nullopt);
    EXPECT_EQ(TaskResume{TaskResume::NoSession{}}.problem(), std::nullopt);
}

TEST(Resume, ClosingNotes) {
    EXPECT_EQ(closing_note("cancelled", "Ada", std::nullopt), "Quest cancelled by Ada");
    EXPECT_EQ(closing_note("marked done", "Ada", ""), "Quest marked done by Ada: ");
    EXPECT_EQ(closing_note("deleted", "Ada", "dup"), "Quest deleted by Ada: dup");
}

}  // namespace
}  // namespace nubo::quests
