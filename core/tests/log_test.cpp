// The filter a program builds from the environment, and throttled records: the first of each
// interval are written, the rest counted into one summary, which comes at the end of the interval
// even when nothing follows the flood.
#include "core/log/throttle.hpp"
#include "core/tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using nubo::core::log::Level;
using nubo::core::log::Throttled;
using nubo::testing::LogCapture;

namespace {

constexpr const char* kTarget = "nubo::test::throttle";

TEST(LogFilter, TheVariableReplacesTheDefaultsAndTheFixedDirectiveAlwaysHolds) {
    using nubo::core::log::filter_from_env;
    struct Case {
        const char* variable;  // nullptr: unset
        const char* target;
        Level level;
        bool shown;
    };
    const Case cases[] = {
        {nullptr, "nubo::http", Level::warn, true},     {nullptr, "nubo::http", Level::info, false},
        {nullptr, "nubo_api::auth", Level::info, true}, {nullptr, "other", Level::error, false},
        {"  ", "nubo::http", Level::warn, true},        {"debug", "nubo::http", Level::debug, true},
        {"debug", "other", Level::debug, true},         {"debug", "nubo_api::auth", Level::debug, false},
        {"nubo::db=error", "nubo::http", Level::warn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "unset") + " " + c.target);
        if (c.variable) ::setenv("SPDLOG_LEVEL", c.variable, 1);
        else ::unsetenv("SPDLOG_LEVEL");
        EXPECT_EQ(filter_from_env("nubo_api=info", "nubo=warn").enabled(c.target, c.level), c.shown);
    }
    ::unsetenv("SPDLOG_LEVEL");
}

TEST(LogThrottle, KeepsTheFirstRecordsAndSummarisesTheRestAtTheIntervalsEnd) {
    LogCapture log(kTarget);
    Throttled refused(Level::warn, kTarget, "Refused things", 3, 200ms);
    for (int i = 0; i < 10; ++i) refused.write("refused", {{"n", i}});

    auto kept = log.with_message("refused");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2].fields["n"], "2");
    EXPECT_EQ(kept[0].level, Level::warn);

    ASSERT_TRUE(log.wait_for("Refused things: ")) << "no summary";
    auto summary = log.with_message("Refused things: 7 more left out of the log in the last 200 ms");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].fields["left_out"], "7");
    EXPECT_EQ(summary[0].level, Level::warn);

    // A new interval lets the first records through again; nothing more is owed.
    refused.write("refused", {{"n", 10}});
    EXPECT_EQ(log.with_message("refused").size(), 4u);
    nubo::core::log::flush_throttled();
    EXPECT_EQ(log.records().size(), 5u);
}

TEST(LogThrottle, WhatIsOwedCanBeWrittenAtOnce) {
    LogCapture log(kTarget);
    Throttled refused(Level::info, kTarget, "Refused things", 1, 60s);
    for (int i = 0; i < 4; ++i) refused.write("refused");
    EXPECT_EQ(log.records().size(), 1u);
    nubo::core::log::flush_throttled();
    auto summary = log.with_message("Refused things: 3 more left out of the log in the last 60 s");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].fields["left_out"], "3");
}

}  // namespace
