// A line of an agent's executor sessions, and the shortener of tool replies.
#include "agent/src/world/mcp/executor_line.hpp"
#include "agent/src/world/mcp/short_text.hpp"

#include <gtest/gtest.h>

namespace nubo::mcp {
namespace {

TEST(ShortText, LineFeedsBecomeSpacesAndLongTextsEndInAnEllipsis) {
    EXPECT_EQ(short_text("abcdefghijkl", 10), "abcdefghij\u2026");
    EXPECT_EQ(short_text("a\nb", 10), "a b");
    EXPECT_EQ(short_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026") << "characters, not bytes";
}

TEST(ExecutorLine, ItsStateItsReportAndItsOpenQuestions) {
    runs::SessionBrief b{.id = *core::parse_uuid("1a2b3c4d-0000-4000-8000-000000000001"), .role = "task",
                         .backend = "codex", .model = "gpt-5", .status = "active", .task_title = "Fix login",
                         .summary = "Done\nmostly", .running = true};
    EXPECT_EQ(executor_line(b, false, {}), "- 1a2b3c4d task on codex gpt-5 [active, working] Fix login :: Done mostly");
    b.summary.reset();
    b.task_title.reset();
    auto waiting = executor_line(b, true, {{*core::parse_uuid("99990000-0000-4000-8000-000000000002"), "Which?"}});
    EXPECT_EQ(waiting, "- 1a2b3c4d task on codex gpt-5 [active, waiting for disk space on its device, starts by itself "
                       "once there is room] \n    open question 99990000: Which?");
    b.running = false;
    EXPECT_EQ(executor_line(b, false, {}), "- 1a2b3c4d task on codex gpt-5 [active] ");
}

}  // namespace
}  // namespace nubo::mcp
