// Connections: keep-alive and pipelining, the peer address, values attached by layers, handler
// failures, event streams (delivery, keep-alive comments, the end when the client goes), and
// WebSocket upgrades.
#include "core/http/extract.hpp"
#include "core/http/router.hpp"
#include "core/http/sse.hpp"
#include "core/http/websocket.hpp"
#include "core/tests/http_test_support.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace nubo::core::http;
using namespace std::chrono_literals;
using nubo::core::Task;
using nubo::testing::http::Client;
using nubo::testing::http::TestServer;
namespace asio = boost::asio;

namespace {

struct Caller {
    std::string name;
};

Task<Response> echo(Query<QueryParams> q) {
    auto n = q->get("n").value_or("");
    if (n == "slow") {
        // The first of two pipelined requests finishes last: its answer must still come first.
        asio::steady_timer t(co_await asio::this_coro::executor, 30ms);
        co_await t.async_wait(asio::use_awaitable);
    }
    co_return Response::text("n=" + std::string(n));
}
Task<Response> peer(Peer p) { co_return Response::text(p.address ? p.address->to_string() : "none"); }
Task<Response> whoami(Ext<Caller> caller) { co_return Response::text("caller " + caller->name); }
Task<Response> throws() {
    throw std::runtime_error("boom");
    co_return Response(200);
}

Task<Response> attach_caller(Request& req, Next next) {
    req.set_extension(Caller{"ada"});
    co_return co_await next(req);
}

Router connection_router() {
    Router behind("behind");
    behind.get<whoami>("/whoami");
    behind.layer(attach_caller);

    Router r("public");
    r.get<echo>("/echo");
    r.get<peer>("/peer");
    r.get<whoami>("/unwired");
    r.get<throws>("/throws");
    r.merge(std::move(behind));
    return r;
}

TEST(HttpConnection, KeepsAliveAndAnswersPipelinedRequestsInOrder) {
    TestServer server(connection_router());
    Client client(server.endpoint());
    EXPECT_EQ(client.send("GET", "/echo?n=1").body, "n=1");
    EXPECT_EQ(client.send("GET", "/peer").body, "127.0.0.1");
    EXPECT_EQ(client.send("GET", "/whoami").body, "caller ada");
    // A handler that needs a value no layer attached is a wiring fault: 500.
    EXPECT_EQ(client.send("GET", "/unwired").status, 500);
    // A handler that throws answers 500 and the connection goes on.
    EXPECT_EQ(client.send("GET", "/throws").status, 500);
    EXPECT_EQ(client.send("GET", "/echo?n=a%20b").body, "n=a b");

    client.write_raw(Client::format("GET", "/echo?n=slow") + Client::format("GET", "/echo?n=2"));
    EXPECT_EQ(client.read().body, "n=slow");
    EXPECT_EQ(client.read().body, "n=2");
}

TEST(HttpConnection, ClosesWhenTheClientAsks) {
    TestServer server(connection_router());
    {
        Client client(server.endpoint());
        auto r = client.send("GET", "/echo?n=1", {{"connection", "close"}});
        EXPECT_EQ(r.header("connection"), "close");
        EXPECT_TRUE(client.closed_by_server());
    }
    {
        Client client(server.endpoint());
        client.write_raw("GET /echo?n=old HTTP/1.0\r\n\r\n");
        EXPECT_EQ(client.read().body, "n=old");
        EXPECT_TRUE(client.closed_by_server());
    }
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "x-" + std::to_string(i) + ": 1\r\n";
    return out;
}

TEST(HttpConnection, UnreadableRequestsAreRefusedAndClosed) {
    TestServer server(connection_router());
    const std::pair<std::string, int> cases[] = {
        {"NOT HTTP AT ALL\r\n\r\n", 400},
        {"GET /echo HTTP/1.1\r\nx-big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
        // The shortest header lines count as much as any other bytes of the head.
        {"GET /echo HTTP/1.1\r\nhost: x\r\n" + repeated("a:\r\n", 20'000) + "\r\n", 431},
        {"GET /echo HTTP/1.1\r\n" + numbered_lines(101) + "\r\n", 431},
        {"POST /echo HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n", 400},
        // Only plain chunked framing is read.
        {"POST /echo HTTP/1.1\r\ntransfer-encoding: gzip, chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 501},
        {"POST /echo HTTP/1.1\r\ntransfer-encoding: gzip\r\n\r\nGET /echo HTTP/1.1\r\n\r\n", 501},
        {"POST /echo HTTP/1.1\r\ntransfer-encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
    };
    for (const auto& [bytes, status] : cases) {
        SCOPED_TRACE(status);
        Client client(server.endpoint());
        client.write_raw(bytes);
        EXPECT_EQ(client.read().status, status);
        EXPECT_TRUE(client.closed_by_server());
    }
    // A head of many lines within both limits is read as usual.
    Client client(server.endpoint());
    client.write_raw("GET /echo?n=many HTTP/1.1\r\n" + numbered_lines(99) + "\r\n");
    EXPECT_EQ(client.read().body, "n=many");
}

// Sets the promise when the producer's frame goes, however it ends.
struct Ended {
    std::shared_ptr<std::promise<void>> done;
    ~Ended() {
        if (done) done->set_value();
    }
};

TEST(HttpConnection, EventStreamsDeliverEventsAndEndWithTheClient) {
    auto ended = std::make_shared<std::promise<void>>();
    auto ended_future = ended->get_future();
    Router r("public");
    r.get("/three", []() -> Task<Response> {
        co_return event_stream([](SseStream& out) -> Task<void> {
            for (int i = 1; i <= 3; ++i)
                if (!co_await out.send(SseEvent("tick", "n" + std::to_string(i), std::to_string(i)))) co_return;
        });
    });
    r.get("/forever", [ended]() -> Task<Response> {
        co_return event_stream(
            [ended](SseStream& out) -> Task<void> {
                Ended guard{ended};
                co_await out.send(SseEvent("line one\nline two"));
                asio::steady_timer wait(co_await asio::this_coro::executor, 1h);
                co_await wait.async_wait(asio::use_awaitable);
            },
            SseKeepAlive{std::chrono::milliseconds(20), "ping"});
    });
    TestServer server(std::move(r));

    Client finite(server.endpoint());
    auto three = finite.send("GET", "/three");
    EXPECT_EQ(three.header("content-type"), "text/event-stream");
    EXPECT_EQ(three.header("cache-control"), "no-cache");
    EXPECT_EQ(three.body,
              "event: tick\ndata: n1\nid: 1\n\n"
              "event: tick\ndata: n2\nid: 2\n\n"
              "event: tick\ndata: n3\nid: 3\n\n");

    {
        Client endless(server.endpoint());
        endless.write_raw(Client::format("GET", "/forever"));
        auto seen = endless.read_until(": ping\n\n");
        EXPECT_NE(seen.find("data: line one\ndata: line two\n\n"), std::string::npos);
        EXPECT_NE(seen.find(": ping\n\n"), std::string::npos);
    }
    // The client went away: the producer is cancelled in its wait.
    EXPECT_EQ(ended_future.wait_for(10s), std::future_status::ready);
}

TEST(HttpConnection, WebSocketUpgradeHandsTheConnectionToTheSession) {
    Router r("public");
    r.get("/ws", [](WebSocketUpgrade up) -> Task<Response> {
        co_return up.accept([](WebSocket ws) -> Task<void> {
            for (;;) {
                auto m = co_await ws.receive();
                if (!m || !*m) co_return;
                if (!co_await ws.send_text("echo " + (*m)->data)) co_return;
            }
        }).with_header("x-extra", "1");
    });
    // Reading and writing at once, from two tasks on the session's executor.
    auto received = std::make_shared<std::promise<int>>();
    auto received_future = received->get_future();
    r.get("/ticks", [received](WebSocketUpgrade up) -> Task<Response> {
        co_return up.accept([received](WebSocket ws) -> Task<void> {
            auto writer = [](WebSocket ws) -> Task<void> {
                for (int i = 1; i <= 3; ++i)
                    if (!co_await ws.send_text("tick " + std::to_string(i))) co_return;
            };
            auto reader = [](WebSocket ws) -> Task<int> {
                int n = 0;
                for (;;) {
                    auto m = co_await ws.receive();
                    if (!m || !*m) co_return n;
                    ++n;
                }
            };
            auto ex = ws.executor();
            auto [order, e1, e2, count] =
                co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, writer(ws), asio::deferred),
                                                                 asio::co_spawn(ex, reader(ws), asio::deferred))
                    .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
            (void)order;
            (void)e1;
            (void)e2;
            received->set_value(count);
        });
    });
    TestServer server(std::move(r));

    {
        Client plain(server.endpoint());
        EXPECT_EQ(plain.send("GET", "/ws").status, 400);
    }

    asio::io_context io;
    boost::beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect(server.endpoint());
    boost::beast::websocket::response_type handshake;
    ws.handshake(handshake, "test", "/ws");
    EXPECT_EQ(handshake.result_int(), 101u);
    EXPECT_EQ(handshake["x-extra"], "1");
    for (std::string text : {"hi", "there"}) {
        ws.write(asio::buffer(text));
        boost::beast::flat_buffer in;
        ws.read(in);
        EXPECT_EQ(boost::beast::buffers_to_string(in.data()), "echo " + text);
    }
    ws.close(boost::beast::websocket::close_code::normal);

    boost::beast::websocket::stream<asio::ip::tcp::socket> ticks(io);
    ticks.next_layer().connect(server.endpoint());
    ticks.handshake("test", "/ticks");
    for (std::string text : {"a", "b"}) ticks.write(asio::buffer(text));
    for (int i = 1; i <= 3; ++i) {
        boost::beast::flat_buffer in;
        ticks.read(in);
        EXPECT_EQ(boost::beast::buffers_to_string(in.data()), "tick " + std::to_string(i));
    }
    ticks.close(boost::beast::websocket::close_code::normal);
    ASSERT_EQ(received_future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(received_future.get(), 2);
}

}  // namespace

namespace {

Task<Response> slow_answer() {
    asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return Response::text("late");
}

}  // namespace

TEST(HttpConnection, ShutdownAnswersWhatIsInProgressAndClosesTheRest) {
    nubo::core::Runtime runtime(2);
    Router router("slow");
    router.get<slow_answer>("/slow");
    router.get<echo>("/echo");
    auto server = Server::bind(runtime.executor(), {asio::ip::make_address("127.0.0.1"), 0}, std::move(router));
    ASSERT_TRUE(server) << server.error().what();
    auto at = server->local_endpoint();
    nubo::core::spawn(runtime.executor(), server->serve(), "test server");
    std::thread thread([&] { runtime.run(); });

    Client idle(at);
    EXPECT_EQ(idle.send("GET", "/echo?n=1").status, 200);  // now waits for its next request
    Client busy(at);
    busy.write_raw(Client::format("GET", "/slow"));
    std::this_thread::sleep_for(50ms);  // the slow request is in its handler

    std::promise<void> shut;
    asio::co_spawn(runtime.executor(), server->shutdown(), [&](std::exception_ptr) { shut.set_value(); });
    auto reply = busy.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "late");
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_EQ(shut.get_future().wait_for(5s), std::future_status::ready);
    asio::io_context io;
    asio::ip::tcp::socket refused(io);
    boost::system::error_code ec;
    refused.connect(at, ec);
    EXPECT_TRUE(ec) << "no new connections after the shutdown";

    runtime.stop();
    thread.join();
}
