// How long the schedule loop sleeps after a pass.
#include "api/src/background/schedule_loop.hpp"

#include <gtest/gtest.h>

namespace nubo::background {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(ScheduleWait, SleepsUntilTheEarlierTimeWithinItsBounds) {
    const auto now = core::now();
    struct Case {
        const char* name;
        bool failed;
        std::optional<Timestamp> schedule, timer;
        milliseconds wait;
    };
    for (const auto& c : std::vector<Case>{
             {"nothing planned", false, std::nullopt, std::nullopt, 3600s},
             {"a schedule in 10 s", false, now + 10s, std::nullopt, 10s},
             {"a timer before the schedule", false, now + 10s, now + 4s, 4s},
             {"due in 100 ms", false, now + 100ms, std::nullopt, 250ms},
             {"two hours away", false, now + 2h, now + 3h, 3600s},
             {"already past", false, now - 1s, std::nullopt, 30s},
             {"a read failed", true, now + 10s, std::nullopt, 30s},
         })
        EXPECT_EQ(schedule_wait(c.failed, c.schedule, c.timer, now), c.wait) << c.name;
}

}  // namespace
}  // namespace nubo::background
