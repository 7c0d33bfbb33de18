#include "shared/src/telemetry/metrics.hpp"

#include "core/log/log.hpp"
#include "core/tests/support/http_sink.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

using namespace nubo;
using telemetry::Registry;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// A metrics store on 127.0.0.1: answers the n-th request with statuses[n] (the last one after
// that) and keeps every request.
struct Sink : nubo::testing::HttpSink {
    explicit Sink(std::vector<unsigned> statuses)
        : HttpSink([statuses = std::move(statuses)](const Request&, std::size_t before) {
              return answer(statuses[std::min(before, statuses.size() - 1)]);
          }) {}
};

// Collects the push task's warnings; after `stop_after` of them it stops the task's io_context
// from inside the task, so the task is parked on its timer and nothing is left in flight.
struct Warnings {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> errors;
    std::size_t stop_after = 1;
    asio::io_context* io = nullptr;

    // The logger outlives the test: take this layer out of it again.
    ~Warnings() { core::log::init(core::log::Options{core::log::Filter::parse("warn"), false, false}); }

    void install() {
        core::log::Options options{core::log::Filter::parse("warn"), false, false};
        core::log::init(std::move(options), {[this](const core::log::Record& r) {
            if (r.target != "nubo_shared::telemetry" || r.message != "Could not push metrics") return;
            std::lock_guard g(mutex);
            for (const auto& f : r.fields)
                if (f.name == "error") errors.push_back(f.value.to_string());
            if (errors.size() >= stop_after) io->stop();
            changed.notify_all();
        }});
    }
    bool wait() {
        std::unique_lock l(mutex);
        return changed.wait_for(l, std::chrono::seconds(30), [&] { return errors.size() >= stop_after; });
    }
};

std::string_view line_of(const std::string& text, std::string_view prefix) {
    auto at = text.find(prefix);
    if (at == std::string::npos) return {};
    auto end = text.find('\n', at);
    return std::string_view(text).substr(at, end - at);
}

}  // namespace

TEST(MetricsRegistry, RendersCountersGaugesAndHistogramsInNameOrder) {
    Registry r;
    EXPECT_EQ(r.render(), "");
    r.count("jobs_total", {{"kind", "build"}}, 1);
    r.count("jobs_total", {{"kind", "build"}}, 1);
    r.count("jobs_total", {{"kind", "Test"}}, 1);
    r.gauge("queue_depth", {}, 7);
    r.gauge("queue_depth", {}, 3);
    r.add("disk_free", {{"a", "1"}, {"b", "2"}}, 5);
    r.add("disk_free", {{"a", "1"}, {"b", "2"}}, -7.5);
    r.add("disk_free", {{"b", "2"}, {"a", "1"}}, 1);  // another order, another series
    r.observe("turn_seconds", {}, 0.2);
    r.observe("turn_seconds", {}, 4000);
    EXPECT_EQ(r.render(),
              "# TYPE disk_free gauge\n"
              "disk_free{a=\"1\",b=\"2\"} -2.5\n"
              "disk_free{b=\"2\",a=\"1\"} 1\n"
              "# TYPE jobs_total counter\n"
              "jobs_total{kind=\"Test\"} 1\n"
              "jobs_total{kind=\"build\"} 2\n"
              "# TYPE queue_depth gauge\n"
              "queue_depth 3\n"
              "# TYPE turn_seconds histogram\n"
              "turn_seconds_bucket{le=\"0.005\"} 0\n"
              "turn_seconds_bucket{le=\"0.01\"} 0\n"
              "turn_seconds_bucket{le=\"0.025\"} 0\n"
              "turn_seconds_bucket{le=\"0.05\"} 0\n"
              "turn_seconds_bucket{le=\"0.1\"} 0\n"
              "turn_seconds_bucket{le=\"0.25\"} 1\n"
              "turn_seconds_bucket{le=\"0.5\"} 1\n"
              "turn_seconds_bucket{le=\"1\"} 1\n"
              "turn_seconds_bucket{le=\"2.5\"} 1\n"
              "turn_seconds_bucket{le=\"5\"} 1\n"
              "turn_seconds_bucket{le=\"10\"} 1\n"
              "turn_seconds_bucket{le=\"30\"} 1\n"
              "turn_seconds_bucket{le=\"60\"} 1\n"
              "turn_seconds_bucket{le=\"300\"} 1\n"
              "turn_seconds_bucket{le=\"1800\"} 1\n"
              "turn_seconds_bucket{le=\"3600\"} 1\n"
              "turn_seconds_bucket{le=\"+Inf\"} 2\n"
              "turn_seconds_sum 4000.2\n"
              "turn_seconds_count 2\n");
}

TEST(MetricsRegistry, HistogramsKeepTheirFirstBoundsAndLabelsAreEscaped) {
    Registry r;
    const double first[] = {1, 2};
    const double later[] = {5, 10};
    r.observe_in("wait_seconds", {{"q", "a\"b\\c\nd"}}, 1.5, first);
    r.observe_in("wait_seconds", {{"q", "a\"b\\c\nd"}}, 7, later);
    r.observe_in("wait_seconds", {{"q", "a\"b\\c\nd"}}, std::nan(""), later);  // sum only
    EXPECT_EQ(r.render(),
              "# TYPE wait_seconds histogram\n"
              "wait_seconds_bucket{q=\"a\\\"b\\\\c\\nd\",le=\"1\"} 0\n"
              "wait_seconds_bucket{q=\"a\\\"b\\\\c\\nd\",le=\"2\"} 1\n"
              "wait_seconds_bucket{q=\"a\\\"b\\\\c\\nd\",le=\"+Inf\"} 3\n"
              "wait_seconds_sum{q=\"a\\\"b\\\\c\\nd\"} NaN\n"
              "wait_seconds_count{q=\"a\\\"b\\\\c\\nd\"} 3\n");
}

TEST(MetricsRegistry, FirstRecordingFixesTheKindAndWrongShapesAreIgnored) {
    Registry r;
    r.gauge("mixed", {{"s", "g"}}, 4);
    r.count("mixed", {{"s", "c"}}, 2);
    r.count("mixed", {{"s", "c"}}, 3);
    r.observe("mixed", {{"s", "g"}}, 1);  // value series: not turned into a histogram
    r.observe("lat", {}, 0.001);
    r.count("lat", {}, 100);  // histogram series: untouched
    r.total("cpu_total", {}, 9);
    r.total("cpu_total", {}, 4.5);
    auto text = r.render();
    EXPECT_NE(text.find("# TYPE mixed gauge\nmixed{s=\"c\"} 5\nmixed{s=\"g\"} 4\n"), std::string::npos) << text;
    EXPECT_EQ(line_of(text, "lat_count"), "lat_count 1");
    EXPECT_EQ(line_of(text, "lat_sum"), "lat_sum 0.001");
    EXPECT_NE(text.find("# TYPE cpu_total counter\ncpu_total 4.5\n"), std::string::npos) << text;
}

TEST(MetricsRegistry, NumbersAreShortestAndNeverInExponentForm) {
    struct Case { double value; const char* text; } cases[] = {
        {1, "1"}, {0.005, "0.005"}, {3600, "3600"}, {0.0000001, "0.0000001"}, {-2.5, "-2.5"}, {0, "0"},
        {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1000000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"}, {1.5e-10, "0.00000000015"},
        {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        Registry r;
        r.gauge("g", {}, c.value);
        EXPECT_EQ(r.render(), std::string("# TYPE g gauge\ng ") + c.text + "\n");
    }
}

TEST(MetricsSettings, IntervalAddressAndHost) {
    struct Interval { std::optional<std::string_view> setting; long long want; } intervals[] = {
        {std::nullopt, 15}, {"0", 1}, {"+30", 30}, {"30", 30}, {"30s", 15}, {"-5", 15}, {"", 15},
        {"+", 15}, {" 30", 15}, {"18446744073709551616", 15}, {"18446744073709551615", 3153600000}};
    for (const auto& c : intervals)
        EXPECT_EQ(telemetry::detail::push_interval(c.setting).count(), c.want) << c.setting.value_or("(unset)");

    EXPECT_EQ(telemetry::detail::push_url("http://m:8428", "api", "build-7"),
              "http://m:8428/api/v1/import/prometheus?extra_label=service=api&extra_label=host=build-7");
    EXPECT_EQ(telemetry::detail::push_url("http://m", "my api", "a~b/c"),
              "http://m/api/v1/import/prometheus?extra_label=service=my%20api&extra_label=host=a~b%2Fc");

    struct Base { const char* value; std::optional<std::string> want; } bases[] = {
        {" http://m:8428/ \n", "http://m:8428"}, {"http://m//", "http://m"}, {"   ", std::nullopt},
        {"//", std::nullopt}, {"", std::nullopt}, {"\xff", std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& c : bases) {
        if (c.value) ::setenv("NUBO_T_METRICS_BASE", c.value, 1);
        else ::unsetenv("NUBO_T_METRICS_BASE");
        EXPECT_EQ(telemetry::base_url("NUBO_T_METRICS_BASE"), c.want) << (c.value ? c.value : "(unset)");
    }

    auto h = telemetry::host();
    EXPECT_FALSE(h.empty());
    EXPECT_EQ(h.find('.'), std::string::npos);
}

TEST(MetricsPush, WarnsOncePerRunOfFailures) {
    Sink sink({503, 503, 204, 503});
    asio::io_context io;
    Warnings warnings;
    warnings.stop_after = 2;
    warnings.io = &io;
    warnings.install();

    telemetry::detail::spawn_push(io, sink.base() + "/push", std::chrono::milliseconds(5));
    std::thread runner([&] { io.run(); });
    ASSERT_TRUE(warnings.wait());
    runner.join();

    // Four pushes: the first two failures share one warning, the success clears it, and the
    // failure after it warns again.
    EXPECT_EQ(sink.received().size(), 4u);
    ASSERT_EQ(warnings.errors.size(), 2u);
    EXPECT_NE(warnings.errors[0].find("503"), std::string::npos) << warnings.errors[0];
    for (const auto& req : sink.received()) {
        EXPECT_EQ(req.method(), bhttp::verb::post);
        EXPECT_EQ(req.target(), "/push");
    }
}

TEST(MetricsPush, StaysOffWithoutAnAddressThenPushesTheWholeRegistry) {
    if (telemetry::metrics_on()) GTEST_SKIP() << "metrics go on once per process, and already did";
    asio::io_context io;
    ::unsetenv("WORLD_METRICS_URL");
    telemetry::start("api", io);
    telemetry::count("push_test_off_total", {}, 1);
    ASSERT_FALSE(telemetry::metrics_on());
    EXPECT_EQ(telemetry::render().find("push_test_off_total"), std::string::npos);

    Sink sink({200, 500});
    ::setenv("WORLD_METRICS_URL", (" " + sink.base() + "/ ").c_str(), 1);
    ::setenv("WORLD_METRICS_INTERVAL_SECS", "1", 1);
    telemetry::start("api svc", io);
    telemetry::start("api svc", io);
    ASSERT_TRUE(telemetry::metrics_on());
    telemetry::count("push_test_jobs_total", {{"kind", "build"}}, 1);
    telemetry::count("push_test_jobs_total", {{"kind", "build"}}, 1);

    // The first push goes out at once; the second, refused, parks the task for the test to end.
    Warnings warnings;
    warnings.io = &io;
    warnings.install();
    std::thread runner([&] { io.run(); });
    ASSERT_TRUE(warnings.wait());
    runner.join();

    auto got = sink.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target(), "/api/v1/import/prometheus?extra_label=service=api%20svc&extra_label=host=" +
                                   telemetry::host());
    const auto& body = got[0].body();
    EXPECT_NE(body.find("# TYPE push_test_jobs_total counter\npush_test_jobs_total{kind=\"build\"} 2\n"),
              std::string::npos)
        << body;
    EXPECT_FALSE(line_of(body, "process_cpu_seconds_total ").empty()) << body;
    EXPECT_NE(body.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
    EXPECT_FALSE(line_of(body, "process_resident_memory_bytes ").empty()) << body;
    ::unsetenv("WORLD_METRICS_URL");
    ::unsetenv("WORLD_METRICS_INTERVAL_SECS");
}
