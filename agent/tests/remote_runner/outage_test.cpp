// Pacing while the server cannot be reached.
#include "agent/src/remote_runner/outage.hpp"

#include "core/tests/support/log_capture.hpp"

#include <gtest/gtest.h>

namespace nubo::remote_runner {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

constexpr std::string_view kWarning = "Runner cannot reach Nubo, retrying";
constexpr std::string_view kRecovered = "Runner reached Nubo again";

// A wall clock reading whose milliseconds within the second are `ms`.
std::chrono::system_clock::time_point wall(int ms) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(ms));
}

TEST(Outage, BacksOffAndWarnsAtTheStartAndThenEveryFiveMinutes) {
    LogCapture log;
    Outage outage("poll");
    const Error refused("connection refused");
    auto t = Outage::Clock::time_point{} + 1000s;
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 6; ++i) waits.push_back(outage.failed_at(refused, t + i * 10s, wall(0)));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s}));
    EXPECT_EQ(outage.failed_at(refused, t + 70s, wall(999)), 30s + 999ms);
    EXPECT_EQ(wall_jitter(std::chrono::system_clock::time_point(-1500ms)), 0ms);

    auto warnings = log.with_message(kWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].fields["call"], "poll");
    EXPECT_EQ(warnings[0].fields["error"], "connection refused");
    EXPECT_EQ(warnings[0].fields["failures"], "1");

    outage.failed_at(refused, t + 300s, wall(0));
    warnings = log.with_message(kWarning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].fields["failures"], "8");
    EXPECT_EQ(warnings[1].fields["down_secs"], "300");

    outage.recovered_at(t + 301s);
    auto recovered = log.with_message(kRecovered);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].fields["failures"], "8");
    EXPECT_EQ(recovered[0].fields["down_secs"], "301");

    // A new outage starts over at 2 seconds and warns at once.
    EXPECT_EQ(outage.failed_at(refused, t + 302s, wall(0)), 2s);
    EXPECT_EQ(log.with_message(kWarning).size(), 3u);
}

TEST(Outage, RecoveringWithoutAnOutageSaysNothing) {
    LogCapture log;
    Outage outage("wake stream");
    outage.recovered();
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(outage.failures(), 0u);
}

}  // namespace
}  // namespace nubo::remote_runner
