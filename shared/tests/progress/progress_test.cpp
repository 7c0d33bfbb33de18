// The phrase people see of what an agent is doing, made from the tool it calls.
#include "shared/src/progress/progress.hpp"

#include <gtest/gtest.h>

using namespace nubo;

namespace {

TEST(Progress, ToolCallsBecomeShortPhrases) {
    struct Case {
        const char* tool;
        const char* text;
        const char* phrase;
    };
    for (const auto& c : std::vector<Case>{
             {"mcp__world__list_tasks", "", "Checking the quest board"},
             {"world__list_tasks", "", "Checking the quest board"},
             {"world/list_tasks", "", "Checking the quest board"},
             {"world.list_tasks", "", "Checking the quest board"},
             {"list_tasks", "", "Using list_tasks"},
             {"mcp__world__devices", "", "Using devices"},
             {"mcp__github__create_pull_request", "", "Using create_pull_request"},
             {"tools/fetch", "", "Using fetch"},
             {"Read", "\"/src/app/main.cpp\"", "Reading main.cpp"},
             {"MultiEdit", "notes.md", "Editing notes.md"},
             {"Bash", "  git status", "Working with git"},
             {"Bash", "cargo test", "Running cargo"},
             {"Bash", "ls -la", "Running a command"},
             {"Bash", "", "Running a command"},
             {"WebSearch", "x", "Looking something up"},
         })
        EXPECT_EQ(progress::phrase(c.tool, c.text), c.phrase) << c.tool << " " << c.text;
}

TEST(Progress, OnlyAToolEventWithItsToolGivesALineOfAtMost120Characters) {
    EXPECT_EQ(progress::from_event("text", std::string("Read"), "a"), std::nullopt);
    EXPECT_EQ(progress::from_event("tool", std::nullopt, "a"), std::nullopt);
    auto line = progress::from_event("tool", std::string("Read"), std::string(200, 'e') + "é");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "Reading " + std::string(112, 'e'));
}

}  // namespace
