// Log records as the log store gets them, and how the shipping task batches them.
#include "shared/src/telemetry/log_shipping.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/http_sink.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <thread>

namespace nubo::telemetry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

core::log::Record record(core::log::Level level, const core::log::Fields& fields, Clock::time_point at = Clock::now()) {
    return core::log::Record{at, level, "nubo_agent::world", "Nubo runtime starting", fields};
}

TEST(LogShipping, ALineKeepsItsFieldsBehindTheReservedKeys) {
    core::log::Fields fields = {{"level", "custom"},
                                {"host", "elsewhere"},
                                {"ratio", std::numeric_limits<double>::quiet_NaN()},
                                {"count", 3},
                                {"ok", true},
                                {"worker", "w-1"}};
    auto at = Clock::time_point(std::chrono::seconds(1'772'357'400)) + 250ms;
    auto line = detail::log_line(record(core::log::Level::warn, fields, at), "world", "build-7");
    EXPECT_EQ(line.dump(),
              R"({"_msg":"Nubo runtime starting","_time":"2026-03-01T09:30:00.250+00:00","count":3,"host":"build-7",)"
              R"("level":"warn","ok":true,"ratio":null,"service":"world","target":"nubo_agent::world","worker":"w-1"})");
}

TEST(LogShipping, TimesShowTheFewestFractionDigits) {
    auto base = Clock::time_point(std::chrono::seconds(1'772'357'400));
    EXPECT_EQ(detail::log_time(base), "2026-03-01T09:30:00+00:00");
    EXPECT_EQ(detail::log_time(base + 120us), "2026-03-01T09:30:00.000120+00:00");
    EXPECT_EQ(detail::log_time(base + 7ns), "2026-03-01T09:30:00.000000007+00:00");
}

TEST(LogShipping, OffWithoutAnAddress) {
    boost::asio::io_context io;
    for (const char* value : {"  ", "//"}) {
        testing::ScopedEnv url("WORLD_LOGS_URL", value);
        EXPECT_FALSE(log_shipper("world", io)) << value;
    }
    testing::ScopedEnv url("WORLD_LOGS_URL", std::nullopt);
    EXPECT_FALSE(log_shipper("world", io));
}

TEST(LogShipping, SendsBatchesOfAtMost500Lines) {
    testing::HttpSink sink([](const auto&, std::size_t) { return testing::HttpSink::answer(204); });
    testing::ScopedEnv url("WORLD_LOGS_URL", " " + sink.base() + "/ ");
    boost::asio::io_context io;
    auto shipper = log_shipper("runner", io);
    ASSERT_TRUE(shipper);
    for (int i = 0; i < 1200; ++i) (*shipper)(record(core::log::Level::info, {{"n", i}}));

    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    for (int waited = 0; sink.received().size() < 3 && waited < 100; ++waited) std::this_thread::sleep_for(100ms);
    io.stop();
    runner.join();

    auto got = sink.received();
    ASSERT_EQ(got.size(), 3u);
    std::size_t counts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].target(), "/insert/jsonline?_stream_fields=service,host&_msg_field=_msg&_time_field=_time");
        const auto& body = got[i].body();
        counts[i] = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
        EXPECT_FALSE(body.ends_with('\n'));
    }
    EXPECT_EQ(counts[0], 500u);
    EXPECT_EQ(counts[1], 500u);
    EXPECT_EQ(counts[2], 200u);
    auto first = nlohmann::json::parse(got[0].body().substr(0, got[0].body().find('\n')));
    EXPECT_EQ(first["n"], 0);
    EXPECT_EQ(first["service"], "runner");
    EXPECT_EQ(first["host"], host());
}

}  // namespace
}  // namespace nubo::telemetry
