#include "core/http/websocket.hpp"

#include "core/http/connection.hpp"
#include "core/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace nubo::core::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct WebSocket::Impl {
    explicit Impl(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
};

Executor WebSocket::executor() const { return impl_->ws.get_executor(); }

Task<Result<std::optional<WebSocket::Message>>> WebSocket::receive() {
    auto impl = impl_;
    auto [ec, n] = co_await impl->ws.async_read(impl->buffer, asio::as_tuple(asio::use_awaitable));
    if (ec == websocket::error::closed) co_return std::optional<Message>{};
    if (ec) co_return fail("the WebSocket connection failed: " + ec.message());
    Message m{beast::buffers_to_string(impl->buffer.data()), !impl->ws.got_text()};
    impl->buffer.consume(n);
    co_return std::optional<Message>(std::move(m));
}

namespace {
Task<Result<void>> send(std::shared_ptr<WebSocket::Impl> impl, std::string_view data, bool text) {
    impl->ws.text(text);
    auto [ec, n] = co_await impl->ws.async_write(asio::buffer(data.data(), data.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return fail("the WebSocket connection failed: " + ec.message());
    co_return Result<void>{};
}
}  // namespace

Task<Result<void>> WebSocket::send_text(std::string_view text) { return send(impl_, text, true); }
Task<Result<void>> WebSocket::send_binary(std::string_view data) { return send(impl_, data, false); }

Task<Result<void>> WebSocket::close(std::uint16_t code, std::string_view reason) {
    auto impl = impl_;
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    auto [ec] = co_await impl->ws.async_close(why, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail("the WebSocket connection failed: " + ec.message());
    co_return Result<void>{};
}

Response WebSocketUpgrade::accept(WebSocketSession session) const {
    Response r(101);
    r.websocket = std::move(session);
    return r;
}

std::expected<WebSocketUpgrade, Response> Extract<WebSocketUpgrade>::from(Request& req) {
    const auto& h = req.headers();
    if (req.method() != Method::get || req.version() < 11)
        return std::unexpected(refusal(400, "A WebSocket upgrade is a GET over HTTP/1.1."));
    if (!h.has_token("connection", "upgrade") || !h.has_token("upgrade", "websocket"))
        return std::unexpected(refusal(400, "This address only speaks WebSocket."));
    if (h.get("sec-websocket-version") != std::optional<std::string_view>("13"))
        return std::unexpected(refusal(400, "Only WebSocket version 13 is spoken here."));
    if (h.get("sec-websocket-key").value_or("").empty())
        return std::unexpected(refusal(400, "The WebSocket upgrade lacks its key."));
    return WebSocketUpgrade{};
}

namespace detail {

namespace {
bool framing_header(std::string_view name) {
    return iequals(name, "connection") || iequals(name, "upgrade") || iequals(name, "content-length") ||
           iequals(name, "transfer-encoding") || iequals(name, "sec-websocket-accept");
}

Task<void> session(std::shared_ptr<WebSocket::Impl> impl, beast::http::request<beast::http::empty_body> handshake,
                   WebSocketSession run) {
    auto [ec] = co_await impl->ws.async_accept(handshake, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        log::debug("nubo::http", "WebSocket handshake failed", {{"error", ec.message()}});
        co_return;
    }
    try {
        co_await run(WebSocket(impl));
    } catch (const std::exception& e) {
        log::error("nubo::http", "A WebSocket session ended with an exception", {{"error", e.what()}});
    }
    if (impl->ws.is_open()) {
        auto [ignored] = co_await impl->ws.async_close(websocket::close_code::normal,
                                                       asio::as_tuple(asio::use_awaitable));
        (void)ignored;
    }
}
}  // namespace

Task<void> run_websocket(tcp::socket socket, const Request& req, Response& res) {
    // The stream's own timers and the session's tasks must never run at once: bind the socket to
    // a strand, and run the session there.
    auto strand = asio::make_strand(socket.get_executor());
    boost::system::error_code ec;
    auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) co_return;
    tcp::socket on_strand(strand);
    auto fd = socket.release(ec);
    if (ec) co_return;
    on_strand.assign(protocol, fd, ec);
    if (ec) co_return;

    auto impl = std::make_shared<WebSocket::Impl>(std::move(on_strand));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    impl->ws.set_option(timeouts);
    impl->ws.set_option(websocket::stream_base::decorator(
        [headers = res.headers](websocket::response_type& out) {
            for (auto f : headers)
                if (!framing_header(f.name)) out.insert(f.name, f.value);
        }));

    beast::http::request<beast::http::empty_body> handshake(beast::http::verb::get, req.target(), 11);
    for (auto f : req.headers()) handshake.insert(f.name, f.value);

    co_await asio::co_spawn(strand, session(impl, std::move(handshake), std::move(res.websocket)),
                            asio::use_awaitable);
}

}  // namespace detail

}  // namespace nubo::core::http
