// The fixed views over run and session records that tools and routes show.
#include "shared/src/runs/run_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::runs {
namespace {

SessionBrief brief(const Uuid& agent, std::string role, std::optional<std::string> dir = std::nullopt,
                   std::optional<std::string> attempt_state = std::nullopt) {
    return SessionBrief{.id = core::new_uuid(), .agent_id = agent, .role = std::move(role), .working_dir = dir,
                        .attempt_state = attempt_state};
}

TEST(RunViews, TheRunControlToolTakesTheFirstMatchingRuns) {
    std::vector<SessionRun> runs = {{.kind = "task", .status = "failed"},
                                    {.kind = "turn", .status = "failed"},
                                    {.kind = "task", .status = "queued"},
                                    {.kind = "task", .status = "failed"}};
    auto kinds = [](const std::vector<SessionRun>& picked) {
        std::vector<std::string> out;
        for (const auto& r : picked) out.push_back(r.kind + "/" + r.status);
        return out;
    };
    EXPECT_EQ(kinds(matching_runs(runs, std::string("failed"), std::string("task"), 5)),
              (std::vector<std::string>{"task/failed", "task/failed"}));
    EXPECT_EQ(kinds(matching_runs(runs, std::nullopt, std::nullopt, 2)),
              (std::vector<std::string>{"task/failed", "turn/failed"}));
    EXPECT_TRUE(matching_runs(runs, std::string("running"), std::nullopt, 5).empty());
}

TEST(RunViews, TheSessionListHidesPrivateConversationsOfAgentsOutsideTheSecondSet) {
    auto open = core::new_uuid();
    auto guarded = core::new_uuid();
    auto stranger = core::new_uuid();
    std::vector<SessionBrief> briefs = {brief(open, "main"), brief(guarded, "quick"), brief(guarded, "task"),
                                        brief(stranger, "task")};
    auto shown = visible_briefs(briefs, {open, guarded}, {open});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].role, "main");
    EXPECT_EQ(shown[1].agent_id, guarded);
    EXPECT_EQ(shown[1].role, "task");
}

TEST(RunViews, TheWorkOfAQuestIsItsTaskSessionsWithAFolderThatDidNotLose) {
    auto agent = core::new_uuid();
    std::vector<SessionBrief> briefs = {brief(agent, "task", "/q/a", "lost"), brief(agent, "task", "/q/b", "won"),
                                        brief(agent, "task", "/q/c"), brief(agent, "task", " "),
                                        brief(agent, "review", "/q/d")};
    auto work = work_sessions(briefs);
    ASSERT_EQ(work.candidates.size(), 2u);
    EXPECT_EQ(work.candidates[0], &briefs[1]);
    EXPECT_EQ(work.candidates[1], &briefs[2]);
    EXPECT_EQ(work.won, std::vector<const SessionBrief*>{&briefs[1]});
}

}  // namespace
}  // namespace nubo::runs
