// How the outside tool endpoint shows runs, and how it cuts long texts.
#include "api/src/mcp/run_views.hpp"
#include "api/src/mcp/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::mcp {
namespace {

using Json = nlohmann::json;

TEST(McpText, ClipCountsCharactersAndMarksTheCut) {
    EXPECT_EQ(clip("abc", 3), "abc");
    EXPECT_EQ(clip("abcd", 3), "abc [truncated]");
    EXPECT_EQ(clip("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9 [truncated]");
}

TEST(McpRunViews, AgentStatusLeavesOutTalkUnlessAllIsAsked) {
    struct Case {
        const char* kind;
        const char* status;
        bool shown;
        bool shown_with_all;
    };
    const Case cases[] = {
        {"turn", "completed", false, false}, {"turn", "failed", false, true}, {"quick", "running", false, true},
        {"task", "completed", true, true},   {"review", "queued", true, true},
    };
    for (const auto& c : cases) {
        runs::SessionRun run{.kind = c.kind, .status = c.status};
        EXPECT_EQ(status_shows(run, false), c.shown) << c.kind << " " << c.status;
        EXPECT_EQ(status_shows(run, true), c.shown_with_all) << c.kind << " " << c.status;
    }

    runs::SessionRun failed{.id = *core::parse_uuid("1a2b3c4d-0000-4000-8000-000000000001"), .kind = "task",
                            .status = "failed", .error = std::string(700, 'e'), .cost_usd = 0.5};
    auto shown = status_run(failed);
    EXPECT_EQ(shown.dump(), R"({"cost_usd":0.5,"error":")" + std::string(600, 'e') +
                                R"( [truncated]","finished_at":null,"id":"1a2b3c4d-0000-4000-8000-000000000001",)"
                                R"("kind":"task","quest":null,"started_at":null,"status":"failed"})");
}

TEST(McpRunViews, AQuestShowsItsLiveRuns) {
    runs::SessionRunView queued{.run = {.kind = "followup", .status = "queued"}, .waiting_for = "disk"};
    runs::SessionRunView done{.run = {.kind = "task", .status = "completed"}};
    EXPECT_TRUE(quest_shows(queued));
    EXPECT_FALSE(quest_shows(done));
    auto shown = quest_run(queued);
    EXPECT_EQ(shown["waiting_for"], "disk");
    EXPECT_TRUE(shown["started_at"].is_null());
    EXPECT_EQ(shown.size(), 5u);
}

}  // namespace
}  // namespace nubo::mcp
