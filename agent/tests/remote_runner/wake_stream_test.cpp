// The wake stream: its lines, one connection of it against a stand-in server, the waits between
// connections, and the task that rouses the poll loop.
#include "agent/src/remote_runner/wake_stream.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "core/http/router.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nubo::remote_runner {
namespace {

using namespace std::chrono_literals;
using core::http::Response;
using testing::FakeNubo;
using testing::LogCapture;

TEST(WakeLines, CountsOnlyTheWakeEventLineAsItEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::size_t> wakes;  // after each chunk
    } cases[] = {
        {"split inside the word", {"event: wa", "ke\r\n"}, {0, 1}},
        {"the newline comes later", {"event: wake", "\r", "\n"}, {0, 0, 1}},
        {"two carriage returns", {"event: wake\r\r\n"}, {1}},
        {"no blank after the colon", {"event:wake\n"}, {0}},
        {"a leading blank", {" event: wake\n"}, {0}},
        {"data, comments and other events", {"data: wake\n: event: wake\nevent: ping\n\n"}, {0}},
        {"ten at once", {std::string(10 * 12, ' ')}, {0}},
        {"a character split between chunks", {"data: \xC3", "\xA9\nevent: wake\n"}, {0, 1}},
    };
    cases[6].chunks[0].clear();
    for (int i = 0; i < 10; ++i) cases[6].chunks[0] += "event: wake\n";
    cases[6].wakes = {10};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WakeLines lines;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(lines.feed(c.chunks[i]), c.wakes[i]) << i;
    }

    // A line too long to keep is dropped whole, its tail included.
    WakeLines lines;
    EXPECT_EQ(lines.feed(std::string(70'000, 'x')), 0u);
    EXPECT_EQ(lines.feed("event: wake\nevent: wake\n"), 1u);
}

// Writes its pieces one by one with a pause before each.
struct Scripted : core::http::StreamBody {
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
    core::Task<void> run(core::http::BodyWriter& out) override {
        auto ex = co_await core::asio::this_coro::executor;
        for (const auto& [pause, text] : pieces) {
            boost::asio::steady_timer t(ex, pause);
            co_await t.async_wait(core::asio::use_awaitable);
            if (!co_await out.write(text)) co_return;
        }
    }
};

// A server whose wake route answers with `make()`, counting connections.
struct WakeServer {
    explicit WakeServer(std::function<Response()> make) : server(router(std::move(make))) {}

    core::http::Router router(std::function<Response()> make) {
        core::http::Router r("runner");
        r.get("/api/runner/" + core::to_string(FakeNubo::kRunner) + "/stream",
              [this, make = std::move(make)](core::http::Request& req) -> core::Task<Response> {
                  ++connections;
                  authorization = std::string(req.headers().get("authorization").value_or(""));
                  co_return make();
              });
        return r;
    }
    RunnerApi api() const {
        return RunnerApi("http://127.0.0.1:" + std::to_string(server.endpoint().port()), FakeNubo::kToken,
                         FakeNubo::kRunner);
    }

    std::atomic<int> connections{0};
    std::string authorization;
    testing::http::TestServer server;
};

Response scripted(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces) {
    Response res(200);
    res.headers.set("content-type", "text/event-stream");
    auto body = std::make_unique<Scripted>();
    body->pieces = std::move(pieces);
    res.stream = std::move(body);
    return res;
}

TEST(ListenForWakes, WakesOnceForAWakeLineSplitBetweenChunks) {
    WakeServer server([] { return scripted({{0ms, ": hello\n"}, {0ms, "event: wa"}, {200ms, "ke\r\n"},
                                            {50ms, "data: {}\n\nevent:wake\n"}}); });
    int wakes = 0;
    auto end = server.api().listen_for_wakes([&] { ++wakes; }, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(end));
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(server.authorization, std::string("Runner ") + FakeNubo::kToken);
}

TEST(ListenForWakes, TellsPausedRefusedSilentAndUnreachableApart) {
    WakeServer paused([] { return Response::empty(409); });
    EXPECT_TRUE(std::holds_alternative<StreamPaused>(paused.api().listen_for_wakes([] {}, nullptr)));

    WakeServer refused([] { return Response::empty(503); });
    auto end = refused.api().listen_for_wakes([] {}, nullptr);
    ASSERT_TRUE(std::holds_alternative<Error>(end));
    EXPECT_EQ(std::get<Error>(end).what(), "runner stream returned 503 Service Unavailable");

    // Comments every 300 ms keep a one-second silence limit from ending the stream; nothing for a
    // second does end it.
    WakeServer talkative([] { return scripted({{300ms, ":\n"}, {300ms, ":\n"}, {300ms, ":\n"}, {300ms, ":\n"}, {2s, ":\n"}}); });
    auto started = std::chrono::steady_clock::now();
    end = talkative.api().listen_for_wakes([] {}, nullptr, 1s);
    ASSERT_TRUE(std::holds_alternative<Error>(end));
    EXPECT_EQ(std::get<Error>(end).what(), "runner stream went silent");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

    RunnerApi nowhere("http://127.0.0.1:1", "t", FakeNubo::kRunner);
    end = nowhere.listen_for_wakes([] {}, nullptr);
    ASSERT_TRUE(std::holds_alternative<Error>(end));
    EXPECT_TRUE(std::get<Error>(end).what().starts_with("runner stream failed: ")) << std::get<Error>(end).what();
}

TEST(WakeStream, WaitsBetweenConnectionsByHowTheLastEnded) {
    LogCapture log;
    Outage outage("wake stream");
    const ConnectionEnd refused = Error("runner stream failed: connection refused");
    auto whole = [](std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };

    std::vector<long> waits;
    for (int i = 0; i < 6; ++i) waits.push_back(whole(after_connection(refused, 1ms, outage)));
    EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 30, 30}));
    EXPECT_EQ(log.with_message("Runner cannot reach Nubo, retrying").size(), 1u);

    // A stream that worked for ten minutes and then dropped: back at once, quietly.
    EXPECT_EQ(whole(after_connection(refused, 10min, outage)), 2);
    EXPECT_EQ(log.with_message("Runner reached Nubo again").size(), 1u);
    EXPECT_EQ(log.with_message("Runner wake stream dropped, reconnecting").size(), 1u);
    EXPECT_EQ(outage.failures(), 0u);

    // Paused: every 15 seconds, never an outage.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after_connection(StreamPaused{}, 1ms, outage), kPausedWait);
    EXPECT_EQ(outage.failures(), 0u);
    EXPECT_EQ(log.with_message("Runner cannot reach Nubo, retrying").size(), 1u);
    EXPECT_EQ(whole(after_connection(std::monostate{}, 1ms, outage)), 2);
}

core::Task<void> wait_as_job(std::shared_ptr<core::Notify> job_wake, std::promise<void>* woken) {
    co_await job_wake->wait();
    woken->set_value();
}

// How many poll wakes are there at once: the first wait, then one more within 200 ms.
core::Task<void> take_permits(std::shared_ptr<core::Notify> poll_wake, std::promise<int>* permits) {
    int n = 0;
    co_await poll_wake->wait();
    ++n;
    boost::asio::steady_timer t(co_await core::asio::this_coro::executor, 200ms);
    using namespace boost::asio::experimental::awaitable_operators;
    auto second = co_await (poll_wake->wait() || t.async_wait(core::asio::use_awaitable));
    if (second.index() == 0) ++n;
    permits->set_value(n);
}

TEST(WakeStream, RousesThePollLoopOnceAndEveryWaitingJob) {
    WakeServer server([] { return scripted({{0ms, "event: wake\nevent: wake\nevent: wake\n"}, {1h, ""}}); });
    core::asio::io_context io;
    auto work = core::asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });

    WakeSignals signals{std::make_shared<core::Notify>(), std::make_shared<core::Notify>()};
    std::promise<void> job_woken;
    core::asio::co_spawn(io, wait_as_job(signals.job_wake, &job_woken), core::asio::detached);
    std::promise<void> waiting;  // runs after the job's wait is registered
    core::asio::post(io, [&] { waiting.set_value(); });
    waiting.get_future().wait();
    {
        auto guard = spawn_wake_stream(io.get_executor(), server.api(), signals);
        ASSERT_EQ(job_woken.get_future().wait_for(10s), std::future_status::ready);
    }
    // The stream's task ends on its own once its guard is gone; then the context runs dry, and no
    // wake can arrive while the permits are counted.
    work.reset();
    thread.join();
    EXPECT_EQ(server.connections.load(), 1);
    // Three wakes while nobody polled left one permit: one wait returns at once, the next waits.
    std::promise<int> permits;
    io.restart();
    core::asio::co_spawn(io, take_permits(signals.poll_wake, &permits), core::asio::detached);
    io.run();
    EXPECT_EQ(permits.get_future().get(), 1);
}

}  // namespace
}  // namespace nubo::remote_runner
