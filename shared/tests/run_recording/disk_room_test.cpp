// Whether a disk has room for a run, and what people are told when it has not.
#include "shared/src/run_recording/disk_room.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nubo::run_recording {
namespace {

using namespace std::string_literals;

TEST(DiskRoom, NeedsATenthOfASmallDiskAndFiveGibOfALargeOne) {
    constexpr double kGiB = 1073741824.0;
    struct Case {
        double free, total;
        bool room;
    } cases[] = {
        {2'000'000'000, 20'000'000'000, true},  // equal to the floor
        {1'999'999'999, 20'000'000'000, false},
        {5 * kGiB, 100 * kGiB, true},
        {4.9 * kGiB, 100 * kGiB, false},
        {3.3e9, 32e9, true},
    };
    for (const auto& c : cases) EXPECT_EQ(room_in(DiskSpace{c.free, c.total}), c.room) << c.free << " of " << c.total;

    // What cannot be measured never blocks work.
    EXPECT_TRUE(room_in(std::nullopt));
    for (auto path : {"/nonexistent/nubo"s, "/tmp\0x"s}) {
        EXPECT_EQ(disk_space(path), std::nullopt);
        EXPECT_EQ(free_bytes(path), std::numeric_limits<double>::max());
        EXPECT_EQ(run_floor(path), kRunFloorBytes);
        EXPECT_TRUE(has_room(path));
    }
    auto here = disk_space("/");
    ASSERT_TRUE(here);
    EXPECT_GT(here->total, 0);
}

TEST(DiskRoom, SentencesStateGigabytesWithOneDecimal) {
    EXPECT_EQ(no_room_message(4'260'000'000),
              "No space left on device: this device has only 4.3 GB free, so Nubo did not start this run. "
              "It waits and starts by itself once there is room.");
    EXPECT_EQ(cleared_note(0), "");
    EXPECT_EQ(cleared_note(12'000'000'000),
              " Nubo already cleared 12.0 GB of build output and test data from quests that were not running, "
              "which was not enough.");
    EXPECT_EQ(no_room_to_start_message(0, 1e9),
              "No space left on device: this device has only 1.0 GB free, so Nubo did not create the quest's "
              "workspace. Start the quest again once there is room.");
    EXPECT_EQ(no_room_to_start_message(12'000'000'000, 1e9),
              "No space left on device: this device has only 1.0 GB free, so Nubo did not create the quest's "
              "workspace. Nubo already cleared 12.0 GB of build output and test data from quests that were not "
              "running, which was not enough. Start the quest again once there is room.");
}

}  // namespace
}  // namespace nubo::run_recording
