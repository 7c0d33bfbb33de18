// Which quest folders a device may clear: quests it may see, closed, with no work under way, and
// idle long enough for their status, or for any status under disk pressure.
#include "shared/src/runners/closed_task.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace nubo::runners {
namespace {

using testing::record_test::ok;

class ClosedTasks : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);
    Uuid device_ = make_.device(owner_);

    Uuid quest(const std::string& status, std::chrono::hours idle, std::optional<Uuid> agent = std::nullopt) {
        return make_.quest(owner_, {.agent = agent.value_or(agent_), .status = status,
                                    .updated_at = std::chrono::time_point_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now() - idle)});
    }
    std::vector<Uuid> closed(const std::vector<Uuid>& quests, bool pressure, std::optional<Uuid> device = {}) {
        std::vector<Uuid> out;
        for (const auto& t : ok(closed_tasks_in(db_, quests, device.value_or(device_), pressure))) out.push_back(t.id);
        return out;
    }
};

TEST_F(ClosedTasks, EachStatusWaitsItsTimeUnlessTheDiskIsUnderPressure) {
    auto done_long_ago = quest("done", std::chrono::hours(96));
    auto cancelled = quest("cancelled", std::chrono::hours(2));
    auto failed = quest("failed", std::chrono::hours(96));
    auto done_lately = quest("done", std::chrono::hours(48));
    auto open = quest("in_progress", std::chrono::hours(720));
    auto fresh = quest("cancelled", std::chrono::hours(0));
    auto gone = core::new_uuid();
    std::vector<Uuid> all = {done_long_ago, cancelled, failed, done_lately, open, fresh, gone};

    EXPECT_EQ(closed(all, false), (std::vector<Uuid>{gone, done_long_ago, cancelled})) << "never active first";
    auto pressed = closed(all, true);
    std::ranges::sort(pressed);
    std::vector<Uuid> expected = {gone, done_long_ago, cancelled, failed, done_lately};
    std::ranges::sort(expected);
    EXPECT_EQ(pressed, expected);

    auto rows = ok(closed_tasks_in(db_, {gone, cancelled}, device_, false));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, "deleted");
    EXPECT_FALSE(rows[0].idle_since);
    EXPECT_EQ(rows[1].status, "cancelled");
    EXPECT_TRUE(closed({gone}, false, core::new_uuid()).empty()) << "an unknown device sees nothing";
}

TEST_F(ClosedTasks, WorkUnderWayAndOtherPeoplesQuestsAreKept) {
    auto busy = quest("done", std::chrono::hours(240));
    auto session = make_.session(agent_, {.role = "task", .quest = busy});
    auto run = make_.run(session, agent_, {.kind = "followup", .status = "queued", .quest = busy});
    exec("UPDATE session_runs SET created_at = NOW() - interval '10 days' WHERE id = $1", run);

    auto bob = user("Bob");
    auto bobs_agent = agent(bob, "Bo");
    auto theirs = quest("done", std::chrono::hours(240), bobs_agent);
    EXPECT_TRUE(closed({busy, theirs}, true).empty());

    exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", device_, bobs_agent);
    EXPECT_EQ(closed({theirs}, true), std::vector<Uuid>{theirs}) << "an agent placed on this device";
    exec("UPDATE session_runs SET status = 'completed', finished_at = NOW() WHERE id = $1", run);
    EXPECT_TRUE(closed({busy}, false).empty()) << "its last run just ended";
}

}  // namespace
}  // namespace nubo::runners
