// Best-of attempts as the judge sees them: where each attempt's folder is, and what it reported.
#include "agent/src/world/quests/attempts.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

TEST(Attempts, FoldersRelativeToTheQuestsFolder) {
    EXPECT_EQ(relative_dir("/w/q", "/w/q/"), ".");
    EXPECT_EQ(relative_dir("/w/q", "/w/q-2"), "../q-2");
    EXPECT_EQ(relative_dir("/w/q", "/x/q-2"), "/x/q-2");
    EXPECT_EQ(relative_dir("/w/q", "/w/q/sub"), "/w/q/sub");
}

TEST(Attempts, TheFirstAttemptWorksInTheQuestsFolderTheOthersBesideIt) {
    EXPECT_EQ(attempt_dirs("quests/q", 1, 3), (std::vector<std::string>{"quests/q", "quests/q-2", "quests/q-3"}));
    EXPECT_EQ(attempt_dirs("quests/q", 0, 0), (std::vector<std::string>{"quests/q"}));
    EXPECT_TRUE(attempt_dirs("quests/q", 3, 2).empty());
}

TEST(Attempts, AnAttemptBriefFromItsSession) {
    runs::AgentSession s{.backend = "claude", .model = "opus", .working_dir = "/w/q-3",
                         .summary = R"({"status":"done","summary":"It works."})", .attempt = 3};
    auto brief = attempt_brief(s, "/w/q");
    EXPECT_EQ(brief.dir, "../q-3");
    EXPECT_EQ(brief.label, "claude opus");
    EXPECT_EQ(brief.number, 3);
    ASSERT_TRUE(brief.report);
    EXPECT_EQ(brief.report->status, "done");

    auto bare = attempt_brief(runs::AgentSession{.backend = "codex", .model = "m"}, "/w/q");
    EXPECT_EQ(bare.number, 1);
    EXPECT_FALSE(bare.report);
    EXPECT_EQ(bare.dir, "");
}

}  // namespace
}  // namespace nubo::quests
