// The disk watch and the busy marker.
#include "agent/src/remote_runner/busy_file.hpp"
#include "agent/src/remote_runner/disk_watch.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace nubo::remote_runner {
namespace {

using namespace std::chrono_literals;
using run_recording::DiskSpace;
using testing::LogCapture;
using testing::TempDir;

constexpr double kGiB = 1073741824.0;
constexpr std::string_view kAlmostFull = "Runner disk is almost full, jobs may fail to write";

TEST(DiskWatch, WarnsWhenLowAtMostHourlyAndAgainAfterARecovery) {
    EXPECT_FALSE(disk_low({6 * kGiB, 100 * kGiB}));
    EXPECT_TRUE(disk_low({4 * kGiB, 100e9}));
    EXPECT_TRUE(disk_low({6e9, 200e9}));  // under 5% of a large disk
    EXPECT_FALSE(disk_low({6e9, 0}));

    LogCapture log;
    DiskWatch watch("/srv/runner");
    auto t = DiskWatch::Clock::time_point{} + 10h;
    const DiskSpace low{4.9 * kGiB, 1e12}, fine{50 * kGiB, 1e12};
    EXPECT_TRUE(watch.pass(low, t));
    EXPECT_FALSE(watch.pass(low, t + 59min));
    EXPECT_FALSE(watch.pass(std::nullopt, t + 61min));  // unmeasured: nothing happens
    EXPECT_TRUE(watch.pass(low, t + 61min));
    EXPECT_FALSE(watch.pass(fine, t + 62min));
    EXPECT_TRUE(watch.pass(low, t + 63min));

    auto warnings = log.with_message(kAlmostFull);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].fields["free_gb"], "5.3");
    EXPECT_EQ(warnings[0].fields["total_gb"], "1000");
    EXPECT_EQ(warnings[0].fields["root"], "/srv/runner");
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BusyMarker, HoldsTheCountAndIsReplacedWhole) {
    TempDir root;
    ASSERT_TRUE(write_busy_marker(root.path(), 0));
    EXPECT_EQ(read_file(root / "busy"), "0");
    // A reader holding the old file keeps its whole content: the new one comes by a rename.
    std::ifstream old_reader(root / "busy");
    ASSERT_TRUE(write_busy_marker(root.path(), 12));
    EXPECT_EQ(read_file(root / "busy"), "12");
    std::string old_text;
    old_reader >> old_text;
    EXPECT_EQ(old_text, "0");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()), {}), 1) << "no temporary left";

    EXPECT_FALSE(write_busy_marker(root / "missing", 1));
}

TEST(BusyMarker, FollowsTheRunningJobs) {
    TempDir root;
    auto running = std::make_shared<RunningJobs>();
    // Its destruction waits for a write still on the blocking pool to hand back.
    core::asio::io_context io;
    spawn_busy_file(io.get_executor(), root.path(), running);
    std::thread thread([&] { io.run(); });
    auto shows = [&](const std::string& want) {
        for (int i = 0; i < 100 && read_file(root / "busy") != want; ++i) std::this_thread::sleep_for(50ms);
        return read_file(root / "busy") == want;
    };
    EXPECT_TRUE(shows("0"));
    running->add(core::new_uuid(), "agents/a");
    running->add(core::new_uuid(), "agents/b");
    EXPECT_TRUE(shows("2"));
    io.stop();
    thread.join();
}

}  // namespace
}  // namespace nubo::remote_runner
