#include "core/http/client.hpp"
#include "core/runtime.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/tests/support/http_sink.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace nubo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Answers every request with `handler`.
struct Server : nubo::testing::HttpSink {
    explicit Server(std::function<Response(const Request&)> handler)
        : HttpSink([h = std::move(handler)](const Request& req, std::size_t) { return h(req); }) {}
};

using nubo::testing::HttpSink;
constexpr auto answer = &HttpSink::answer;

std::string gzip(std::string_view text) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    Server server([](const auto& req) {
        auto res = answer(201, "made " + std::string(req.target()));
        res.set("X-Trace", "abc");
        return res;
    });
    core::http::ClientRequest req;
    req.method = "POST";
    req.url = server.url("/items?x=1");
    req.headers = {{"Authorization", "Bearer t"}, {"X-Empty", ""}};
    req.body = "line one\nline two";
    auto res = core::http::fetch_blocking(req);
    ASSERT_TRUE(res) << res.error().what();
    EXPECT_EQ(res->status, 201u);
    EXPECT_EQ(res->body, "made /items?x=1");
    EXPECT_EQ(res->header("x-TRACE").value_or(""), "abc");
    EXPECT_FALSE(res->header("x-missing"));

    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method(), bhttp::verb::post);
    EXPECT_EQ(got[0].body(), "line one\nline two");
    EXPECT_EQ(got[0][bhttp::field::authorization], "Bearer t");
    EXPECT_EQ(got[0].count("x-empty"), 1u);
    // Nothing is added beyond what was asked: no form content type, no "Expect".
    EXPECT_EQ(got[0].count(bhttp::field::content_type), 0u);
    EXPECT_EQ(got[0].count(bhttp::field::expect), 0u);
    EXPECT_NE(got[0][bhttp::field::accept_encoding].find("gzip"), std::string_view::npos);
}

TEST(HttpClient, OtherMethodsAndStatusesComeBackAsResponses) {
    Server server([](const auto& req) {
        if (req.method() == bhttp::verb::delete_) return answer(404, "gone");
        return answer(503, std::string(req.method_string()) + ":" + req.body());
    });
    struct Case { const char* method; std::string body; unsigned status; std::string want; } cases[] = {
        {"DELETE", "", 404, "gone"},
        {"PUT", "", 503, "PUT:"},
        {"PATCH", "{}", 503, "PATCH:{}"},
        {"GET", "", 503, "GET:"},
        {"HEAD", "", 503, ""},
    };
    for (const auto& c : cases) {
        core::http::ClientRequest req;
        req.method = c.method;
        req.url = server.url("/x");
        req.body = c.body;
        auto res = core::http::fetch_blocking(req);
        ASSERT_TRUE(res) << c.method << ": " << res.error().what();
        EXPECT_EQ(res->status, c.status) << c.method;
        EXPECT_EQ(res->body, c.want) << c.method;
    }
}

TEST(HttpClient, DecodesGzipAndLeavesRedirectsUnfollowedUnlessAsked) {
    Server server([](const auto& req) {
        if (req.target() == "/moved") {
            auto res = answer(302, "moved");
            res.set(bhttp::field::location, "/packed");
            res.set("X-First", "1");
            return res;
        }
        auto res = answer(200, gzip("hello, packed world"));
        res.set(bhttp::field::content_encoding, "gzip");
        return res;
    });
    core::http::ClientRequest req;
    req.url = server.url("/moved");
    auto res = core::http::fetch_blocking(req);
    ASSERT_TRUE(res) << res.error().what();
    EXPECT_EQ(res->status, 302u);
    EXPECT_EQ(res->header("location").value_or(""), "/packed");
    EXPECT_EQ(server.received().size(), 1u);

    req.follow_redirects = true;
    res = core::http::fetch_blocking(req);
    ASSERT_TRUE(res) << res.error().what();
    EXPECT_EQ(res->status, 200u);
    EXPECT_EQ(res->body, "hello, packed world");
    EXPECT_FALSE(res->header("x-first"));  // only the final answer's headers
}

TEST(HttpClient, FailuresAreErrorsWithCurlsMessage) {
    // A listener that never answers: the time limit ends the exchange.
    asio::io_context io;
    tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto silent_port = silent.local_endpoint().port();

    // A port with nobody listening: take one, then close it.
    tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto closed_port = closed.local_endpoint().port();
    closed.close();

    struct Case { std::string url; std::string says; } cases[] = {
        {"http://127.0.0.1:" + std::to_string(silent_port) + "/", "timed out"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "onnect"},
        {"file:///etc/passwd", "not supported"},
        {"not a url at all", ""},
    };
    for (const auto& c : cases) {
        core::http::ClientRequest req;
        req.url = c.url;
        req.timeout = std::chrono::milliseconds(300);
        auto res = core::http::fetch_blocking(req);
        ASSERT_FALSE(res) << c.url;
        EXPECT_FALSE(res.error().message().empty());
        EXPECT_NE(res.error().message().find(c.says), std::string::npos) << res.error().message();
    }

    core::http::ClientRequest bad;
    bad.url = "http://127.0.0.1:" + std::to_string(silent_port) + "/";
    bad.headers = {{"X-Smuggle", "a\r\nX-Other: b"}};
    EXPECT_FALSE(core::http::fetch_blocking(bad));
}

namespace {
using Outcome = std::pair<Result<core::http::ClientResponse>, bool>;

core::Task<void> fetch_once(std::string url, asio::io_context& io, std::promise<Outcome>& done) {
    // A temporary inside co_await, the way callers write it.
    auto res = co_await core::http::fetch(core::http::ClientRequest("GET", std::move(url)));
    done.set_value({std::move(res), io.get_executor().running_in_this_thread()});
}
}  // namespace

TEST(HttpClient, FetchResumesOnTheCallersExecutor) {
    Server server([](const auto&) { return answer(200, "ok"); });
    asio::io_context io;
    std::promise<Outcome> done;
    core::spawn(io.get_executor(), fetch_once(server.url("/"), io, done));
    io.run();
    auto [res, on_executor] = done.get_future().get();
    ASSERT_TRUE(res) << res.error().what();
    EXPECT_EQ(res->body, "ok");
    EXPECT_TRUE(on_executor);
}

namespace {
// Sends "a", then "b" a little later, then keeps the stream open.
struct Trickle : core::http::StreamBody {
    core::Task<void> run(core::http::BodyWriter& out) override {
        auto ex = co_await asio::this_coro::executor;
        co_await out.write("a");
        asio::steady_timer t(ex, std::chrono::milliseconds(100));
        co_await t.async_wait(asio::use_awaitable);
        co_await out.write("b");
        t.expires_after(std::chrono::hours(1));
        co_await t.async_wait(asio::use_awaitable);
    }
};
}  // namespace

TEST(HttpClient, StreamsPiecesUntilStoppedAndKeepsRefusalsWhole) {
    core::http::Router r("test");
    r.get("/stream", []() -> core::Task<core::http::Response> {
        core::http::Response res(200);
        res.stream = std::make_unique<Trickle>();
        co_return res;
    });
    r.get("/refused", []() -> core::Task<core::http::Response> { co_return core::http::Response::text("busy", 503); });
    nubo::testing::http::TestServer server(std::move(r));
    auto url = [&](const char* path) {
        return "http://127.0.0.1:" + std::to_string(server.endpoint().port()) + path;
    };
    core::http::Client client;

    std::string got;
    std::atomic<bool> stop{false};
    auto sink = [&](std::string_view piece) {
        got += piece;
        if (got == "ab") stop = true;
    };
    auto res = client.stream_blocking(core::http::ClientRequest("GET", url("/stream")), sink, std::chrono::seconds(30), &stop);
    ASSERT_TRUE(res) << res.error().what();
    EXPECT_EQ(res->head.status, 200u);
    EXPECT_EQ(res->end, core::http::StreamEnd::stopped);
    EXPECT_EQ(got, "ab");

    got.clear();
    res = client.stream_blocking(core::http::ClientRequest("GET", url("/refused")), sink, std::chrono::seconds(30));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->head.status, 503u);
    EXPECT_EQ(res->head.body, "busy");
    EXPECT_EQ(res->end, core::http::StreamEnd::finished);
    EXPECT_EQ(got, "");

    // The pool's connections serve ordinary requests too.
    auto plain = client.fetch_blocking(core::http::ClientRequest("GET", url("/refused")));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, "busy");
}
