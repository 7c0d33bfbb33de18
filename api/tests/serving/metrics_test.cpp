// Request metrics: what the route layer counts and logs, the open-stream gauge, the pool sampler,
// and the whole way out of nubo-api to a metrics store.
#include "api/src/serving/metrics.hpp"

#include "api/tests/support/api_process.hpp"
#include "api/tests/support/metrics_support.hpp"
#include "core/db/pool.hpp"
#include "core/log/log.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/log_capture.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

using namespace nubo;
using namespace std::chrono_literals;
using core::Task;
using core::http::Request;
using core::http::Response;
using core::http::Router;
using nubo::testing::metrics_on;
using nubo::testing::value_of;
using nubo::testing::http::Client;
using nubo::testing::http::TestServer;
namespace nlog = nubo::core::log;

namespace {

// Collects the records of the metrics layer.
struct Records : nubo::testing::LogCapture {
    Records() : LogCapture("nubo_api::metrics", "info") {}
    std::vector<nubo::testing::Logged> all() const { return records(); }
};

Task<Response> answer_404() { co_return Response(404); }
Task<Response> answer_503() { co_return Response::text("down", 503); }
Task<Response> answer_ok() { co_return Response::text("ok"); }
Task<Response> throws() {
    throw std::runtime_error("boom");
    co_return Response(200);
}

}  // namespace

TEST(MetricsTrack, WhichRequestsAreNotedInTheLog) {
    using serving::metrics::detail::Note;
    using serving::metrics::detail::note_for;
    struct Case {
        int status;
        std::chrono::milliseconds elapsed;
        const char* route;
        Note note;
    };
    const Case cases[] = {
        {200, 2'999ms, "/api/world/agents", Note::none},
        {200, 3'000ms, "/api/world/agents", Note::slow},
        {404, 4'000ms, "/api/world/agents", Note::slow},
        {200, 4'000ms, "/api/world/stream", Note::none},
        {101, 60'000ms, "/api/terminal/socket", Note::none},
        {503, 10ms, "/ready", Note::failed},
        // A failure is never also noted as slow.
        {500, 4'000ms, "/api/world/agents", Note::failed},
        {599, 4'000ms, "/api/world/stream", Note::failed},
        {600, 1ms, "/x", Note::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(note_for(c.status, c.elapsed, c.route), c.note) << c.status << " " << c.route;
}

TEST(MetricsTrack, CountsMatchedRequestsByTemplateAndStatusClass) {
    metrics_on();
    Records records;
    Router r("public");
    r.get<answer_404>("/track-a/{id}");
    r.get<answer_503>("/track-b");
    r.get<answer_ok>("/track-c");
    r.get<throws>("/track-d");
    r.route_layer(serving::metrics::track);
    TestServer server(std::move(r));
    Client client(server.endpoint());

    EXPECT_EQ(client.send("GET", "/track-a/1").status, 404);
    EXPECT_EQ(client.send("GET", "/track-a/2").status, 404);
    EXPECT_EQ(client.send("GET", "/track-b").status, 503);
    EXPECT_EQ(client.send("HEAD", "/track-c").status, 200);
    EXPECT_EQ(client.send("GET", "/track-d").status, 500);
    // Neither an unknown path nor a method the path does not offer reaches the layer.
    EXPECT_EQ(client.send("GET", "/track-nowhere").status, 404);
    EXPECT_EQ(client.send("PUT", "/track-c").status, 405);

    EXPECT_EQ(value_of(R"(http_requests_total{route="/track-a/{id}",method="GET",status="4xx"})"), 2);
    EXPECT_EQ(value_of(R"(http_requests_total{route="/track-b",method="GET",status="5xx"})"), 1);
    EXPECT_EQ(value_of(R"(http_requests_total{route="/track-c",method="HEAD",status="2xx"})"), 1);
    EXPECT_EQ(value_of(R"(http_requests_total{route="/track-d",method="GET",status="5xx"})"), 1);
    EXPECT_EQ(value_of(R"(http_request_duration_seconds_count{route="/track-a/{id}",method="GET"})"), 2);
    auto text = telemetry::render();
    EXPECT_EQ(text.find("track-nowhere"), std::string::npos);
    EXPECT_EQ(text.find(R"(method="PUT")"), std::string::npos);
    EXPECT_EQ(text.find(R"(route="")"), std::string::npos);

    std::vector<std::pair<std::string, std::string>> failed;  // route, status
    for (const auto& l : records.all()) {
        ASSERT_EQ(l.message, "Request failed");
        EXPECT_EQ(l.level, nlog::Level::warn);
        EXPECT_EQ(l.fields.at("method"), "GET");
        EXPECT_TRUE(l.fields.contains("ms"));
        failed.emplace_back(l.fields.at("route"), l.fields.at("status"));
    }
    EXPECT_EQ(failed, (std::vector<std::pair<std::string, std::string>>{{"/track-b", "503"}, {"/track-d", "500"}}));
}

TEST(MetricsOpen, CountsTheStreamsThatAreOpen) {
    metrics_on();
    const std::string series = R"(open_streams{stream="world-test"})";
    std::optional<serving::metrics::Open> first(std::in_place, "world-test");
    {
        serving::metrics::Open second("world-test");
        serving::metrics::Open moved(std::move(second));  // the moved-from guard no longer counts
        EXPECT_EQ(value_of(series), 2);
    }
    EXPECT_EQ(value_of(series), 1);
    first.reset();
    EXPECT_EQ(value_of(series), 0);
}

TEST(MetricsPool, SamplesIdleAndBusyConnections) {
    EXPECT_EQ(serving::metrics::detail::busy_connections(10, 7), 3);
    EXPECT_EQ(serving::metrics::detail::busy_connections(3, 4), 0);  // idle briefly above the size

    metrics_on();
    Records records;
    auto database = nubo::testing::fresh_database();
    auto pool = nubo::testing::open_pool(database, 4);
    boost::asio::io_context io;
    serving::metrics::sample_pool(pool, io);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!value_of(R"(db_pool_connections{state="busy"})") && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(100ms);
    auto idle = value_of(R"(db_pool_connections{state="idle"})");
    auto busy = value_of(R"(db_pool_connections{state="busy"})");
    ASSERT_TRUE(idle && busy);
    EXPECT_EQ(*idle + *busy, pool.stats().size);

    // The statistics extension is now there, or its absence was noted once.
    auto conn = nubo::testing::open_conn(database);
    auto exists = conn.query_scalar<bool>(
        "SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_stat_statements')");
    ASSERT_TRUE(exists) << exists.error().what();
    std::size_t noted = 0;
    for (const auto& l : records.all())
        if (l.message == "pg_stat_statements is not available, so the slow statement panel stays empty") ++noted;
    EXPECT_EQ(noted, *exists ? 0u : 1u);
}

TEST(MetricsPush, NuboApiPushesItsRequestCounts) {
    // The metrics store: keeps every pushed body.
    std::mutex mutex;
    std::condition_variable pushed;
    std::vector<std::string> bodies;
    Router sink_router("sink");
    sink_router.post("/api/v1/import/prometheus", [&](core::http::Bytes body) -> Task<Response> {
        {
            std::lock_guard g(mutex);
            bodies.push_back(std::move(body.data));
        }
        pushed.notify_all();
        co_return Response(204);
    });
    TestServer sink(std::move(sink_router));

    auto port = nubo::testing::free_port();
    nubo::testing::ApiProcess api({{"DATABASE_URL", nubo::testing::fresh_database()},
                                   {"PORT", std::to_string(port)},
                                   {"NO_COLOR", "1"},
                                   {"WORLD_METRICS_URL", "http://127.0.0.1:" + std::to_string(sink.endpoint().port())},
                                   {"WORLD_METRICS_INTERVAL_SECS", "1"}});
    ASSERT_TRUE(api.wait_for("API server listening on ")) << api.output();
    std::optional<nubo::testing::HttpAnswer> health;
    for (int i = 0; i < 100 && !health; ++i) {
        health = nubo::testing::http_get(port, "/health");
        if (!health) std::this_thread::sleep_for(20ms);  // the socket is bound just after the line
    }
    ASSERT_TRUE(health) << api.output();
    ASSERT_EQ(nubo::testing::http_get(port, "/health")->status, 200);
    ASSERT_EQ(nubo::testing::http_get(port, "/nothing/here")->status, 404);

    const std::string want = R"(http_requests_total{route="/health",method="GET",status="2xx"})";
    std::unique_lock lock(mutex);
    bool seen =
        pushed.wait_for(lock, 30s, [&] { return !bodies.empty() && value_of("\n" + bodies.back(), want) == 2; });
    ASSERT_TRUE(seen) << (bodies.empty() ? std::string("nothing pushed") : bodies.back());
    EXPECT_EQ(bodies.back().find("/nothing"), std::string::npos);
}
