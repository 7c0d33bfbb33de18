// The runner's local health and metrics service and its keep-alive.
#include "agent/src/remote_runner/health/health.hpp"

#include "core/tests/http_test_support.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nubo::remote_runner::health {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;

// A port nobody listens on right now.
std::string free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return std::to_string(a.local_endpoint().port());
}

TEST(HealthService, BindsTheConfiguredHost) {
    struct Case {
        std::optional<std::string> health_host, kubernetes, render;
        std::string want;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "127.0.0.1"},
        {"  runner.local ", "10.0.0.1", std::nullopt, "runner.local"},
        {"   ", "10.0.0.1", std::nullopt, "0.0.0.0"},
        {std::nullopt, "", "", "127.0.0.1"},
        {std::nullopt, std::nullopt, "true", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        ScopedEnv a("WORLD_RUNNER_HEALTH_HOST", c.health_host), b("KUBERNETES_SERVICE_HOST", c.kubernetes),
            d("RENDER", c.render);
        EXPECT_EQ(bind_host(), c.want);
    }
}

TEST(HealthService, RefusesAPortThatIsNotOne) {
    ScopedEnv host("WORLD_RUNNER_HEALTH_HOST", "127.0.0.1");
    for (const char* port : {"0", "", " 8080", "65536", "80a", "+0"}) {
        SCOPED_TRACE(port);
        ScopedEnv p("PORT", port);
        auto started = testing::run_task(start_from_env(RunnerState{}));
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().what().starts_with("invalid PORT")) << started.error().what();
    }
    ScopedEnv unset("PORT", std::nullopt);
    auto off = testing::run_task(start_from_env(RunnerState{}));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());
}

core::Task<void> start(RunnerState state, std::promise<Result<std::optional<HealthServer>>>* started) {
    started->set_value(co_await start_from_env(std::move(state)));
}

core::Task<void> wait_finished(HealthServer server, std::promise<Result<>>* finished) {
    finished->set_value(co_await server.finished());
}

TEST(HealthService, AnswersNotReadyUntilStartUpIsDoneAndCountsBusySlots) {
    LogCapture log;
    ScopedEnv host("WORLD_RUNNER_HEALTH_HOST", std::nullopt), port("PORT", "+" + free_port());
    RunnerState state;
    state.slots = 7;
    core::asio::io_context io;
    auto work = core::asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    std::promise<Result<std::optional<HealthServer>>> started;
    core::asio::co_spawn(io, start(state, &started), core::asio::detached);
    auto result = started.get_future().get();
    ASSERT_TRUE(result) << result.error().what();
    ASSERT_TRUE(result->has_value());
    auto server = **result;
    EXPECT_EQ(server.endpoint().address().to_string(), "127.0.0.1");

    {
        testing::http::Client client(server.endpoint());
        EXPECT_EQ(client.send("GET", "/health").status, 503);
        state.ready->store(true, std::memory_order_release);
        auto ok = client.send("GET", "/health");
        EXPECT_EQ(ok.status, 200);
        EXPECT_EQ(ok.body, "");
        EXPECT_EQ(client.send("HEAD", "/health").status, 200);

        state.running->add(core::new_uuid(), "agents/a");
        auto metrics = client.send("GET", "/metrics");
        EXPECT_EQ(metrics.status, 200);
        EXPECT_EQ(metrics.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(metrics.body,
                  "# TYPE world_runner_slots gauge\nworld_runner_slots 7\n"
                  "# TYPE world_runner_busy_slots gauge\nworld_runner_busy_slots 1\n");
        EXPECT_EQ(client.send("GET", "/other").status, 404);
        EXPECT_EQ(client.send("POST", "/health").status, 405);
    }
    auto starting = log.with_message("Runner health server starting");
    ASSERT_EQ(starting.size(), 1u);
    EXPECT_EQ(starting[0].fields["host"], "127.0.0.1");

    // Serving that is stopped ends cleanly.
    std::promise<Result<>> finished;
    core::asio::co_spawn(io, wait_finished(server, &finished), core::asio::detached);
    server.stop();
    auto ended = finished.get_future().get();
    EXPECT_TRUE(ended) << ended.error().what();
    io.stop();
    thread.join();
}

TEST(SelfPing, PingsHealthAtTheSameOriginAndLogsNoPassword) {
    struct Case {
        const char* base;
        const char* want;
    } cases[] = {
        {"https://runner.example.com/app/x?y=1#z", "https://runner.example.com/health"},
        {"http://u:secret@127.0.0.1:9/x?y", "http://u:secret@127.0.0.1:9/health"},
        {"", "invalid SELF_URL: not an absolute URL"},
        {"wss://runner.example.com", "SELF_URL must use HTTP or HTTPS"},
    };
    for (const auto& c : cases) {
        auto url = self_ping_url(c.base);
        EXPECT_EQ(url ? *url : url.error().what(), c.want) << c.base;
    }

    LogCapture log;
    // Never run, so the keep-alive never pings; its end frees the task unstarted.
    core::asio::io_context io;
    {
        ScopedEnv self("SELF_URL", "http://u:secret@127.0.0.1:9/x?y"), render("RENDER_EXTERNAL_URL", std::nullopt);
        ASSERT_TRUE(spawn_self_ping(io.get_executor()));
        auto started = log.with_message("Runner self-ping started");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].fields["target"], "http://127.0.0.1:9/health");
    }
    {
        ScopedEnv self("SELF_URL", ""), render("RENDER_EXTERNAL_URL", "https://ok.example.com");
        EXPECT_TRUE(spawn_self_ping(io.get_executor()).error().what().starts_with("invalid SELF_URL"));
    }
    ScopedEnv self("SELF_URL", std::nullopt), render("RENDER_EXTERNAL_URL", std::nullopt);
    EXPECT_TRUE(spawn_self_ping(io.get_executor()));
    EXPECT_EQ(log.with_message("Runner self-ping started").size(), 1u);
}

}  // namespace
}  // namespace nubo::remote_runner::health
