// Deadlines and the connection cap: connections that stall in a head or a body, stop reading their
// answer or sit idle are cut; handlers and event streams take as long as they take; at the cap, the connections that
// waited longest for a request make room, and while every connection is busy new ones wait.
#include "core/http/router.hpp"
#include "core/http/sse.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/tests/support/log_capture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace nubo::core::http;
using namespace std::chrono_literals;
using nubo::core::Task;
using nubo::testing::http::Client;
using nubo::testing::http::TestServer;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

Task<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// More than the socket buffers on both ends hold.
constexpr std::size_t kBig = 64 * 1024 * 1024;

Router limits_router() {
    Router r("public");
    r.get("/hello", []() -> Task<Response> { co_return Response::text("hello"); });
    r.post("/hello", []() -> Task<Response> { co_return Response::text("hello"); });
    r.get("/slow", []() -> Task<Response> {
        co_await pause(600ms);
        co_return Response::text("slow");
    });
    r.get("/big", []() -> Task<Response> { co_return Response::text(std::string(kBig, 'x')); });
    // One event after a while, then the end.
    r.get("/late-event", []() -> Task<Response> {
        co_return event_stream([](SseStream& out) -> Task<void> {
            co_await pause(600ms);
            co_await out.send(SseEvent("late"));
        });
    });
    // Open until the client goes.
    r.get("/endless", []() -> Task<Response> {
        co_return event_stream([](SseStream& out) -> Task<void> {
            co_await out.send(SseEvent("open"));
            co_await pause(1h);
        });
    });
    return r;
}

ServerOptions limits(std::chrono::milliseconds header, std::chrono::milliseconds body,
                     std::chrono::milliseconds idle) {
    ServerOptions o;
    o.header_timeout = header;
    o.body_timeout = body;
    o.idle_timeout = idle;
    return o;
}

// How long until the server closes the connection (reads and drops what it sends meanwhile), or
// nothing when it is still open after `limit`.
std::optional<std::chrono::milliseconds> closed_within(Client& client, std::chrono::milliseconds limit) {
    auto started = Clock::now();
    auto end = started + limit;
    int fd = client.socket().native_handle();
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char scratch[4096];
        auto n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n <= 0) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    }
}

TEST(HttpLimits, HeadsAndBodiesThatStallAreCutAtTheirDeadlines) {
    TestServer server(limits_router(), limits(300ms, 300ms, 10s));
    {
        SCOPED_TRACE("a connection that never sends a head");
        Client silent(server.endpoint());
        auto took = closed_within(silent, 5s);
        ASSERT_TRUE(took);
        EXPECT_GE(*took, 250ms);
    }
    {
        SCOPED_TRACE("a head trickled a byte at a time after a first request");
        Client trickle(server.endpoint());
        EXPECT_EQ(trickle.send("GET", "/hello").body, "hello");
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            std::string head = "GET /hello HTTP/1.1\r\nx-slow: " + std::string(200, 'a');
            for (char c : head) {
                if (stop || ::send(trickle.socket().native_handle(), &c, 1, MSG_NOSIGNAL) != 1) return;
                std::this_thread::sleep_for(20ms);
            }
        });
        // The idle deadline is far off: the cut is the head's, counted from its first byte.
        auto took = closed_within(trickle, 3s);
        stop = true;
        writer.join();
        ASSERT_TRUE(took);
        EXPECT_GE(*took, 250ms);
    }
    {
        SCOPED_TRACE("an answer the client stops reading");
        Client reader(server.endpoint());
        reader.write_raw(Client::format("GET", "/big"));
        std::this_thread::sleep_for(1s);  // not reading, for three deadlines
        std::size_t received = 0;
        char chunk[65536];
        for (;;) {
            boost::system::error_code ec;
            received += reader.socket().read_some(asio::buffer(chunk), ec);
            if (ec) break;
        }
        EXPECT_LT(received, kBig);
    }
    {
        SCOPED_TRACE("a body that stops arriving");
        Client stalled(server.endpoint());
        stalled.write_raw("POST /hello HTTP/1.1\r\ncontent-length: 10\r\n\r\nabc");
        auto took = closed_within(stalled, 5s);
        ASSERT_TRUE(took);
        EXPECT_GE(*took, 250ms);
    }
}

TEST(HttpLimits, IdleConnectionsCloseWhileHandlersAndStreamsTakeTheirTime) {
    TestServer server(limits_router(), limits(300ms, 300ms, 300ms));
    Client client(server.endpoint());
    // Twice the deadlines in the handler, then in an event stream's wait: neither is cut.
    EXPECT_EQ(client.send("GET", "/slow").body, "slow");
    EXPECT_EQ(client.send("GET", "/hello").body, "hello");
    auto took = closed_within(client, 5s);
    ASSERT_TRUE(took);
    EXPECT_GE(*took, 250ms);

    Client stream(server.endpoint());
    auto r = stream.send("GET", "/late-event");
    EXPECT_EQ(r.body, "data: late\n\n");
}

TEST(HttpLimits, AtTheCapTheLongestWaitingMakeRoomAndBusyOnesMakeNewOnesWait) {
    nubo::testing::LogCapture log("nubo::http");
    ServerOptions o;
    o.max_connections = 3;
    TestServer server(limits_router(), o);

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(server.endpoint()));
        // Accepted in turn: each answers before the next one opens. The server starts a
        // connection's wait once its answer's write completes, which can trail the client's read
        // on a busy machine, so the next one opens a moment later.
        EXPECT_EQ(idle.back()->send("GET", "/hello").body, "hello");
        std::this_thread::sleep_for(100ms);
    }
    auto newcomer = std::make_unique<Client>(server.endpoint());
    EXPECT_EQ(newcomer->send("GET", "/hello").body, "hello");
    // The first connection, silent since its answer, waited longest.
    EXPECT_TRUE(closed_within(*idle[0], 5s));
    EXPECT_FALSE(closed_within(*idle[1], 100ms));

    // Three streams fill the cap: nobody waits for a request, so a new connection waits.
    idle.clear();
    newcomer.reset();
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<Client>(server.endpoint()));
        streams.back()->write_raw(Client::format("GET", "/endless"));
        EXPECT_NE(streams.back()->read_until("data: open\n\n").find("data: open"), std::string::npos);
    }
    Client waiting(server.endpoint());
    waiting.write_raw(Client::format("GET", "/hello"));
    pollfd p{waiting.socket().native_handle(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "answered above the cap";
    streams.pop_back();
    EXPECT_EQ(waiting.read().body, "hello");

    // Reaching the cap twice wrote one warning.
    std::size_t warned = 0;
    for (const auto& l : log.records())
        if (l.message.starts_with("The connection cap was reached")) ++warned;
    EXPECT_EQ(warned, 1u);
}

}  // namespace
