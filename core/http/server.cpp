#include "core/http/server.hpp"

#include "core/http/connection.hpp"
#include "core/http/detail.hpp"
#include "core/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <charconv>
#include <ctime>
#include <sstream>

namespace nubo::core::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// How long a connection whose request body was left unread keeps draining it after the answer,
// so that the client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Parses straight into our Request: no header map of Beast's own, buffers reused per connection.
class RequestParser final : public beast::http::basic_parser<true> {
public:
    explicit RequestParser(Request& req) : req_(req) {
        header_limit(kHeaderLimit);
        body_limit(boost::none);  // ours is enforced below, once the route is known
    }
    std::size_t cap = 0;

private:
    void on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target, int version,
                         error_code&) override {
        req_.set_method(method);
        req_.set_target(target);
        req_.set_version(static_cast<unsigned>(version));
    }
    void on_response_impl(int, beast::string_view, int, error_code&) override {}
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&) override {
        req_.headers().add(name, value);
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        if (length && *length <= cap) req_.body().reserve(static_cast<std::size_t>(*length));
    }
    std::size_t on_body_impl(beast::string_view data, error_code& ec) override { return append(data, ec); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, error_code& ec) override {
        return append(data, ec);
    }
    void on_finish_impl(error_code&) override {}

    std::size_t append(std::string_view data, error_code& ec) {
        if (req_.body().size() + data.size() > cap) {
            ec = beast::http::error::body_limit;
            return 0;
        }
        req_.body().append(data);
        return data.size();
    }

    Request& req_;
};

// "Tue, 15 Nov 1994 08:12:31 GMT", made once a second per thread.
std::string_view http_date() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t last = -1;
    thread_local char text[40];
    thread_local int len = 0;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        len = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                            kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        last = now;
    }
    return {text, static_cast<std::size_t>(len)};
}

bool clean_field(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '\r' || c == '\n' || c == ':' || c == ' ' || c == '\0') return false;
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool framing_field(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "connection");
}

enum class Framing { length, none, chunked, until_close };

void append_number(std::string& out, std::size_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

// The status line and header block of `res`.
void write_head(std::string& out, const Request& req, const Response& res, Framing framing, bool close) {
    out.clear();
    out += "HTTP/1.1 ";
    append_number(out, static_cast<std::size_t>(res.status));
    out += ' ';
    out += reason_phrase(res.status);
    out += "\r\n";
    bool has_date = false;
    std::optional<std::string_view> own_length;
    for (auto f : res.headers) {
        if (framing_field(f.name)) {
            if (iequals(f.name, "content-length")) own_length = f.value;
            continue;
        }
        if (!clean_field(f.name, f.value)) {
            log::warn("nubo::http", "A response header with a line break was left out", {{"header", f.name}});
            continue;
        }
        if (iequals(f.name, "date")) has_date = true;
        out += f.name;
        out += ": ";
        out += f.value;
        out += "\r\n";
    }
    if (!has_date) {
        out += "date: ";
        out += http_date();
        out += "\r\n";
    }
    switch (framing) {
        case Framing::length:
            out += "content-length: ";
            // An answer to HEAD may state the length of the body it leaves out.
            if (req.method() == Method::head && res.body.empty() && own_length && clean_field("x", *own_length))
                out += *own_length;
            else
                append_number(out, res.body.size());
            out += "\r\n";
            break;
        case Framing::chunked: out += "transfer-encoding: chunked\r\n"; break;
        case Framing::none:
        case Framing::until_close: break;
    }
    if (close) out += "connection: close\r\n";
    else if (req.version() == 10) out += "connection: keep-alive\r\n";
    out += "\r\n";
}

// Writes the pieces of a streamed body as chunks (or bare, to an HTTP/1.0 client).
class ChunkWriter final : public BodyWriter {
public:
    ChunkWriter(tcp::socket& socket, bool chunked) : socket_(socket), chunked_(chunked) {}

    Task<bool> write(std::string_view data) override {
        if (failed_) co_return false;
        if (data.empty()) co_return true;
        error_code ec;
        if (chunked_) {
            char size_line[24];
            auto [end, e] = std::to_chars(size_line, size_line + 16, data.size(), 16);
            (void)e;
            *end++ = '\r';
            *end++ = '\n';
            std::array<asio::const_buffer, 3> pieces{asio::buffer(size_line, static_cast<std::size_t>(end - size_line)),
                                                     asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)};
            std::tie(ec, std::ignore) = co_await asio::async_write(socket_, pieces, tuple_awaitable);
        } else {
            std::tie(ec, std::ignore) =
                co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), tuple_awaitable);
        }
        if (ec) failed_ = true;
        co_return !ec;
    }

    // The last chunk, unless a write failed or was cut off (the connection is then closed as is).
    Task<void> finish() {
        if (failed_ || !chunked_) co_return;
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer("0\r\n\r\n", 5), tuple_awaitable);
        (void)ec;
        (void)n;
    }

private:
    tcp::socket& socket_;
    bool chunked_;
    bool failed_ = false;
};

// Ends when the client closes its side or the connection fails; anything it sends meanwhile is
// dropped, since the connection closes after the stream.
Task<void> watch_client(tcp::socket& socket) {
    char scratch[1024];
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), tuple_awaitable);
        (void)n;
        if (ec) co_return;
    }
}

// Runs on a strand of its own: the producer, its keep-alive and the watch on the client share
// the socket.
Task<void> stream_body(tcp::socket& socket, StreamBody& body, bool chunked) {
    auto ex = co_await asio::this_coro::executor;
    ChunkWriter writer(socket, chunked);
    auto [order, e_body, e_watch] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, body.run(writer), asio::deferred),
                                                         asio::co_spawn(ex, watch_client(socket), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)e_watch;
    if (order[0] == 0 && !e_body) co_await writer.finish();
    if (e_body) {
        try {
            std::rethrow_exception(e_body);
        } catch (const std::exception& e) {
            log::error("nubo::http", "A streamed body ended with an exception", {{"error", e.what()}});
        } catch (...) {
        }
    }
}

// Reads and drops what the client still sends, for a short while, after a last answer that left
// its request body unread; closing at once would reset the connection under the answer.
Task<void> linger(tcp::socket& socket) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer deadline(ex, kLingerTime);
    auto [order, e1, e2] = co_await asio::experimental::make_parallel_group(
                                   asio::co_spawn(ex, watch_client(socket), asio::deferred),
                                   deadline.async_wait(asio::deferred))
                                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)e1;
    (void)e2;
}

bool expects_continue(const Request& req) {
    auto expect = req.header("expect");
    return req.version() >= 11 && expect && iequals(*expect, "100-continue");
}

// The most raw bytes read for this request: its limit, with room for gzip framing where the
// route decodes gzip (the limit then applies to the decoded bytes).
std::size_t raw_cap(const Request& req, bool inflates) {
    std::size_t cap = req.body_limit();
    auto encoding = req.header("content-encoding");
    if (inflates && encoding && !iequals(*encoding, "identity")) cap += cap / 1024 + 64 * 1024;
    return cap;
}

bool network_gone(const error_code& ec) {
    return ec == beast::http::error::end_of_stream || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
           ec == asio::error::broken_pipe || ec == beast::http::error::partial_message;
}

}  // namespace

struct Server::Impl {
    Impl(Executor ex, Router r) : acceptor(ex), router(std::move(r)) {}
    tcp::acceptor acceptor;
    Router router;
};

namespace {

void close_socket(tcp::socket& socket) {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// Closes after a last answer while the client may still be sending: our side first, then what
// the client sends is drained for a short while.
Task<void> linger_and_close(tcp::socket& socket) {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    co_await asio::co_spawn(asio::make_strand(socket.get_executor()), linger(socket), asio::use_awaitable);
    close_socket(socket);
}

Task<void> refuse_and_close(tcp::socket& socket, const Request& req, std::string& head, int status) {
    write_head(head, req, Response(status), Framing::length, true);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), tuple_awaitable);
    (void)n;
    if (ec) co_return close_socket(socket);
    co_await linger_and_close(socket);
}

Task<void> connection(std::shared_ptr<Server::Impl> server, tcp::socket socket) {
    const Router& router = server->router;
    std::optional<asio::ip::address> peer;
    std::uint16_t peer_port = 0;
    {
        error_code ec;
        auto ep = socket.remote_endpoint(ec);
        if (!ec) {
            peer = ep.address();
            peer_port = ep.port();
        }
    }
    beast::flat_buffer buffer;
    Request req;
    std::string head;

    for (;;) {
        req.reset();
        req.set_peer(peer, peer_port);
        RequestParser parser(req);
        auto [ec, n] = co_await beast::http::async_read_header(socket, buffer, parser, tuple_awaitable);
        (void)n;
        if (ec) {
            if (network_gone(ec)) co_return close_socket(socket);
            // A head we cannot read: say so once and close.
            co_return co_await refuse_and_close(socket, req, head,
                                                ec == beast::http::error::header_limit ? 431 : 400);
        }

        router.match(req);
        bool keep_alive = parser.keep_alive();
        bool body_unread = false;
        if (!parser.is_done()) {
            const auto* route = detail::RequestAccess::route(req);
            parser.cap = raw_cap(req, route && route->inflate_gzip);
            auto length = parser.content_length();
            if (length && *length > parser.cap) {
                req.set_body_too_large();
                body_unread = true;
            } else {
                if (expects_continue(req)) {
                    auto [wec, wn] = co_await asio::async_write(
                        socket, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), tuple_awaitable);
                    (void)wn;
                    if (wec) co_return close_socket(socket);
                }
                auto [rec, rn] = co_await beast::http::async_read(socket, buffer, parser, tuple_awaitable);
                (void)rn;
                if (rec == beast::http::error::body_limit) {
                    req.set_body_too_large();
                    body_unread = true;
                } else if (rec) {
                    // A body that breaks the framing (bad chunk sizes and the like).
                    if (!network_gone(rec)) co_return co_await refuse_and_close(socket, req, head, 400);
                    co_return close_socket(socket);
                }
            }
        }
        if (body_unread) keep_alive = false;

        Response res;
        try {
            res = co_await router.handle(req);
        } catch (const std::exception& e) {
            log::error("nubo::http", "A request handler threw",
                       {{"route", req.route()}, {"method", req.method_name()}, {"error", e.what()}});
            res = Response(500);
        }

        if (res.websocket && res.status == 101) {
            co_await detail::run_websocket(std::move(socket), req, res);
            co_return;
        }
        if (res.headers.has_token("connection", "close")) keep_alive = false;

        bool head_only = req.method() == Method::head;
        bool no_body = res.status < 200 || res.status == 204 || res.status == 304;
        if (res.stream && !no_body) {
            bool chunked = req.version() >= 11;
            if (head_only) {
                keep_alive = keep_alive && chunked;
                write_head(head, req, res, chunked ? Framing::chunked : Framing::until_close, !keep_alive);
                auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(head), tuple_awaitable);
                (void)wn;
                if (wec || !keep_alive) co_return close_socket(socket);
                continue;
            }
            // The connection closes after a stream: whatever the client sends meanwhile is dropped.
            write_head(head, req, res, chunked ? Framing::chunked : Framing::until_close, true);
            auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(head), tuple_awaitable);
            (void)wn;
            if (wec) co_return close_socket(socket);
            co_await asio::co_spawn(asio::make_strand(socket.get_executor()), stream_body(socket, *res.stream, chunked),
                                    asio::use_awaitable);
            co_return close_socket(socket);
        }

        write_head(head, req, res, no_body ? Framing::none : Framing::length, !keep_alive);
        error_code wec;
        if (head_only || no_body || res.body.empty()) {
            std::tie(wec, std::ignore) = co_await asio::async_write(socket, asio::buffer(head), tuple_awaitable);
        } else {
            std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(res.body)};
            std::tie(wec, std::ignore) = co_await asio::async_write(socket, pieces, tuple_awaitable);
        }
        if (wec) co_return close_socket(socket);
        if (!keep_alive) {
            if (body_unread) co_return co_await linger_and_close(socket);
            co_return close_socket(socket);
        }
    }
}

}  // namespace

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

Result<Server> Server::bind(Executor ex, const tcp::endpoint& at, Router router) {
    if (auto ok = router.finish(); !ok) return std::unexpected(std::move(ok).error());
    auto impl = std::make_shared<Impl>(ex, std::move(router));
    auto where = [&] {
        std::ostringstream s;
        s << at;
        return s.str();
    };
    error_code ec;
    auto& a = impl->acceptor;
    a.open(at.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(at, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on " + where() + ": " + ec.message());
    return Server(std::move(impl));
}

tcp::endpoint Server::local_endpoint() const {
    error_code ec;
    return impl_->acceptor.local_endpoint(ec);
}

const Router& Server::router() const { return impl_->router; }

Task<void> Server::serve() {
    auto impl = impl_;
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, socket] = co_await impl->acceptor.async_accept(tuple_awaitable);
        if (ec) {
            if (ec == asio::error::operation_aborted || !impl->acceptor.is_open()) co_return;
            // Out of descriptors and the like: wait a little rather than spin.
            log::warn("nubo::http", "Accepting a connection failed", {{"error", ec.message()}});
            asio::steady_timer pause(ex, std::chrono::milliseconds(100));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        error_code oec;
        socket.set_option(tcp::no_delay(true), oec);
        core::spawn(impl->acceptor.get_executor(), connection(impl, std::move(socket)), "http connection");
    }
}

void Server::stop() {
    auto impl = impl_;
    asio::post(impl->acceptor.get_executor(), [impl] {
        error_code ec;
        impl->acceptor.close(ec);
    });
}

}  // namespace nubo::core::http
