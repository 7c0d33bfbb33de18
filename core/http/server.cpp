#include "core/http/server.hpp"

#include "core/http/connection.hpp"
#include "core/http/detail.hpp"
#include "core/log/log.hpp"
#include "core/log/throttle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

namespace nubo::core::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Every byte of a request head counts, line ends included, and so does every header line.
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kMaxHeaderLines = 100;
// How long a connection whose request body was left unread keeps draining it after the answer,
// so that the client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// How often a shutdown looks whether the last connections have closed.
constexpr auto kShutdownPoll = std::chrono::milliseconds(10);
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Parses straight into our Request: no header map of Beast's own, buffers reused per connection.
class RequestParser final : public beast::http::basic_parser<true> {
public:
    explicit RequestParser(Request& req) : req_(req) {
        body_limit(boost::none);  // ours is enforced below, once the route is known
    }
    std::size_t cap = 0;
    // Set with an error of the head that has an answer of its own (a transfer coding we do not
    // speak); otherwise a head that fails is answered 400, or 431 over its limits.
    int refusal = 0;

private:
    void on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target, int version,
                         error_code&) override {
        req_.set_method(method);
        req_.set_target(target);
        req_.set_version(static_cast<unsigned>(version));
    }
    void on_response_impl(int, beast::string_view, int, error_code&) override {}
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code& ec) override {
        if (req_.headers().size() >= kMaxHeaderLines) {
            ec = beast::http::error::header_limit;
            return;
        }
        req_.headers().add(name, value);
    }
    // Only plain chunked framing is read: a body in any other transfer coding would be taken for
    // something else than what a proxy in front of us saw.
    void on_header_impl(error_code& ec) override {
        std::size_t chunked = 0;
        bool other = false, any = false;
        for (auto value : req_.headers().get_all("transfer-encoding")) {
            any = true;
            while (!value.empty()) {
                auto comma = value.find(',');
                auto coding = trim_ows(value.substr(0, comma));
                if (iequals(coding, "chunked")) ++chunked;
                else if (!coding.empty()) other = true;
                value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            }
        }
        if (!any || (!other && chunked == 1)) return;
        refusal = other ? 501 : 400;
        ec = beast::http::error::bad_transfer_encoding;
    }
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

// ---- The watch over open connections -----------------------------------------------------------

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kNever = INT64_MAX;

std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
std::int64_t ticks_after(std::chrono::milliseconds d) { return ticks(Clock::now() + d); }

// One open connection as the watch sees it. The connection writes its times without a lock; the
// watch reads them under its own.
struct Watched {
    std::atomic<std::int64_t> deadline{kNever};       // past it, the sweep cuts the connection
    std::atomic<std::int64_t> waiting_since{kNever};  // when it began waiting for a request head
    int fd = -1;                                      // -1 once the socket is not ours to cut
    std::size_t index = SIZE_MAX;                     // place in Connections::open_
};

// Counts the open connections against the cap, cuts those past their deadline, and closes the
// ones that waited longest for a request when the cap needs room. A cut is a shutdown(2) of the
// descriptor: whatever the connection awaits then ends at once, on its own thread.
class Connections {
public:
    explicit Connections(std::uint32_t cap) : cap_(std::max<std::uint32_t>(1, cap)) {}

    std::uint32_t cap() const { return cap_; }

    bool full() const {
        std::lock_guard lock(mutex_);
        return open_.size() >= cap_;
    }

    void add(Watched& w, int fd) {
        std::lock_guard lock(mutex_);
        w.fd = fd;
        w.index = open_.size();
        open_.push_back(&w);
    }

    // Called before the socket closes, so that no cut ever reaches a descriptor handed out again.
    void remove(Watched& w) {
        std::lock_guard lock(mutex_);
        w.fd = -1;
        if (w.index == SIZE_MAX) return;
        Watched* last = open_.back();
        open_[w.index] = last;
        last->index = w.index;
        open_.pop_back();
        w.index = SIZE_MAX;
        if (room_ && open_.size() < cap_) room_->cancel();
    }

    // The socket lives on elsewhere (a WebSocket session) under its own rules; it still counts.
    void release_fd(Watched& w) {
        std::lock_guard lock(mutex_);
        w.fd = -1;
    }

    void sweep(std::int64_t now) {
        std::lock_guard lock(mutex_);
        for (Watched* w : open_)
            if (w->fd >= 0 && w->deadline.load(std::memory_order_relaxed) <= now) cut(*w);
    }

    // Closes up to `n` connections that are waiting for a request, those waiting longest first.
    std::size_t evict_waiting(std::size_t n) {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::int64_t, Watched*>> waiting;
        for (Watched* w : open_) {
            auto since = w->waiting_since.load(std::memory_order_relaxed);
            if (w->fd >= 0 && since != kNever) waiting.emplace_back(since, w);
        }
        n = std::min(n, waiting.size());
        std::nth_element(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n), waiting.end());
        for (std::size_t i = 0; i < n; ++i) cut(*waiting[i].second);
        return n;
    }

    // Returns once a connection closes below the cap, at `limit`, or on wake().
    Task<void> wait_for_room(std::chrono::milliseconds limit) {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await asio::async_initiate<decltype(token), void(error_code)>(
            [&](auto handler) {
                std::lock_guard lock(mutex_);
                if (open_.size() < cap_) timer.expires_after(Clock::duration::zero());
                else room_ = &timer;
                timer.async_wait(std::move(handler));
            },
            token);
        std::lock_guard lock(mutex_);
        room_ = nullptr;
    }

    void wake() {
        std::lock_guard lock(mutex_);
        if (room_) room_->cancel();
    }

    // Closes the connections that wait for a request and have no byte of one pending; a request
    // already on its way is read and answered.
    void cut_idle() {
        std::lock_guard lock(mutex_);
        for (Watched* w : open_) {
            if (w->fd < 0 || w->waiting_since.load(std::memory_order_relaxed) == kNever) continue;
            int pending = 0;
            if (::ioctl(w->fd, FIONREAD, &pending) == 0 && pending == 0) cut(*w);
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }

private:
    static void cut(Watched& w) {
        ::shutdown(w.fd, SHUT_RDWR);
        w.fd = -1;
        w.deadline.store(kNever, std::memory_order_relaxed);
        w.waiting_since.store(kNever, std::memory_order_relaxed);
    }

    const std::uint32_t cap_;
    mutable std::mutex mutex_;  // guards open_, room_ and the fd and index of every entry
    std::vector<Watched*> open_;
    asio::steady_timer* room_ = nullptr;  // the acceptor's timer while it waits for room
};

// A connection's socket and its entry in the watch.
struct Link {
    Link(std::shared_ptr<Connections> c, tcp::socket s) : conns(std::move(c)), socket(std::move(s)) {}
    ~Link() { close(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void close() {
        if (closed) return;
        closed = true;
        conns->remove(watch);
        error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    void waiting(std::chrono::milliseconds limit) {
        auto now = Clock::now();
        watch.waiting_since.store(ticks(now), std::memory_order_relaxed);
        watch.deadline.store(ticks(now + limit), std::memory_order_relaxed);
    }
    void busy(std::optional<std::chrono::milliseconds> limit) {
        watch.waiting_since.store(kNever, std::memory_order_relaxed);
        watch.deadline.store(limit ? ticks_after(*limit) : kNever, std::memory_order_relaxed);
    }
    void deadline_in(std::chrono::milliseconds limit) {
        watch.deadline.store(ticks_after(limit), std::memory_order_relaxed);
    }

    std::shared_ptr<Connections> conns;  // shared: a connection may outlive the server's other parts
    tcp::socket socket;
    Watched watch;
    bool closed = false;
};

}  // namespace

struct Server::Impl {
    Impl(Executor ex, Router r, ServerOptions o)
        : acceptor(ex), router(std::move(r)), options(o), conns(std::make_shared<Connections>(o.max_connections)) {}
    tcp::acceptor acceptor;
    Router router;
    const ServerOptions options;
    std::shared_ptr<Connections> conns;
    std::atomic<bool> stopped{false};
};

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Reads the head of the next request, counting every byte of it against the cap. A connection
// waiting between requests is on its idle deadline until the first byte comes, then on the
// head's.
Task<error_code> read_head(Link& link, beast::flat_buffer& buffer, RequestParser& parser,
                           std::optional<std::chrono::milliseconds> start_on_first_byte) {
    std::size_t used = 0;
    if (buffer.size() > 0 && start_on_first_byte) {
        link.deadline_in(*start_on_first_byte);
        start_on_first_byte.reset();
    }
    for (;;) {
        if (buffer.size() > 0) {
            parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit - used));
            error_code ec;
            auto n = parser.put(buffer.data(), ec);
            buffer.consume(n);
            used += n;
            if (ec && ec != beast::http::error::need_more) co_return ec;
            if (parser.is_header_done()) co_return error_code{};
            if (used >= kHeaderLimit) co_return beast::http::error::header_limit;
        }
        auto [ec, n] = co_await link.socket.async_read_some(buffer.prepare(beast::read_size(buffer, kReadChunk)),
                                                             tuple_awaitable);
        if (ec) {
            if (ec == asio::error::eof)
                co_return parser.got_some() || buffer.size() > 0 ? beast::http::error::partial_message
                                                                 : beast::http::error::end_of_stream;
            co_return ec;
        }
        buffer.commit(n);
        if (start_on_first_byte) {
            link.deadline_in(*start_on_first_byte);
            start_on_first_byte.reset();
        }
    }
}

// Reads the rest of the message; each read must bring bytes within `stall`.
Task<error_code> read_body(Link& link, beast::flat_buffer& buffer, RequestParser& parser,
                           std::chrono::milliseconds stall) {
    parser.eager(true);
    for (;;) {
        if (buffer.size() > 0) {
            error_code ec;
            auto n = parser.put(buffer.data(), ec);
            buffer.consume(n);
            if (parser.is_done()) co_return error_code{};
            if (ec && ec != beast::http::error::need_more) co_return ec;
            if (n > 0 && buffer.size() > 0) continue;
        }
        link.deadline_in(stall);
        auto [ec, n] = co_await link.socket.async_read_some(buffer.prepare(beast::read_size(buffer, kReadChunk)),
                                                             tuple_awaitable);
        if (ec == asio::error::eof) {
            error_code eof;
            parser.put_eof(eof);
            co_return eof ? eof : beast::http::error::partial_message;
        }
        if (ec) co_return ec;
        buffer.commit(n);
    }
}

// Writes an answer: each piece the client takes moves the deadline on, so a client that reads
// slowly is served and one that stops reading is cut.
template <class Buffers>
Task<error_code> write_answer(Link& link, const Buffers& buffers, std::chrono::milliseconds stall) {
    auto [ec, n] = co_await asio::async_write(
        link.socket, buffers,
        [&link, stall](const error_code& e, std::size_t) -> std::size_t {
            if (e) return 0;
            link.deadline_in(stall);
            return kReadChunk;
        },
        tuple_awaitable);
    (void)n;
    co_return ec;
}

// Closes after a last answer while the client may still be sending: our side first, then what
// the client sends is drained for a short while.
Task<void> linger_and_close(Link& link) {
    link.busy(std::nullopt);  // the linger has its own short limit
    error_code ec;
    link.socket.shutdown(tcp::socket::shutdown_send, ec);
    co_await asio::co_spawn(asio::make_strand(link.socket.get_executor()), linger(link.socket), asio::use_awaitable);
    link.close();
}

Task<void> refuse_and_close(Link& link, const Request& req, std::string& head, int status,
                            std::chrono::milliseconds stall) {
    write_head(head, req, Response(status), Framing::length, true);
    link.busy(stall);
    if (auto ec = co_await write_answer(link, asio::buffer(head), stall)) co_return link.close();
    co_await linger_and_close(link);
}

Task<void> connection(std::shared_ptr<Server::Impl> server, std::unique_ptr<Link> owned) {
    Link& link = *owned;
    const Router& router = server->router;
    const ServerOptions& options = server->options;
    std::optional<asio::ip::address> peer;
    std::uint16_t peer_port = 0;
    {
        error_code ec;
        auto ep = link.socket.remote_endpoint(ec);
        if (!ec) {
            peer = ep.address();
            peer_port = ep.port();
        }
    }
    beast::flat_buffer buffer;
    Request req;
    std::string head;
    bool first = true;

    for (;;) {
        req.reset();
        req.set_peer(peer, peer_port);
        RequestParser parser(req);
        // The first request's head is on its deadline from the moment the connection opened.
        std::optional<std::chrono::milliseconds> head_limit;
        if (!first) {
            link.waiting(options.idle_timeout);
            head_limit = options.header_timeout;
        }
        first = false;
        auto ec = co_await read_head(link, buffer, parser, head_limit);
        if (ec) {
            if (network_gone(ec)) co_return link.close();
            // A head we cannot read: say so once and close.
            int status = parser.refusal ? parser.refusal : ec == beast::http::error::header_limit ? 431 : 400;
            co_return co_await refuse_and_close(link, req, head, status, options.body_timeout);
        }

        router.match(req);
        bool keep_alive = parser.keep_alive();
        bool body_unread = false;
        if (!parser.is_done()) {
            link.busy(options.body_timeout);
            const auto* route = detail::RequestAccess::route(req);
            parser.cap = raw_cap(req, route && route->inflate_gzip);
            auto length = parser.content_length();
            if (length && *length > parser.cap) {
                req.set_body_too_large();
                body_unread = true;
            } else {
                if (expects_continue(req)) {
                    auto [wec, wn] = co_await asio::async_write(
                        link.socket, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), tuple_awaitable);
                    (void)wn;
                    if (wec) co_return link.close();
                }
                auto rec = co_await read_body(link, buffer, parser, options.body_timeout);
                if (rec == beast::http::error::body_limit) {
                    req.set_body_too_large();
                    body_unread = true;
                } else if (rec) {
                    // A body that breaks the framing (bad chunk sizes and the like).
                    if (!network_gone(rec))
                        co_return co_await refuse_and_close(link, req, head, 400, options.body_timeout);
                    co_return link.close();
                }
            }
        }
        if (body_unread) keep_alive = false;

        link.busy(std::nullopt);
        Response res;
        try {
            res = co_await router.handle(req);
        } catch (const std::exception& e) {
            log::error("nubo::http", "A request handler threw",
                       {{"route", req.route()}, {"method", req.method_name()}, {"error", e.what()}});
            res = Response(500);
        }

        if (res.websocket && res.status == 101) {
            link.conns->release_fd(link.watch);
            co_await detail::run_websocket(std::move(link.socket), req, res);
            co_return;
        }
        if (res.headers.has_token("connection", "close")) keep_alive = false;
        // A server shutting down answers what it has begun, then closes.
        if (server->stopped.load()) keep_alive = false;

        link.busy(options.body_timeout);
        bool head_only = req.method() == Method::head;
        bool no_body = res.status < 200 || res.status == 204 || res.status == 304;
        if (res.stream && !no_body) {
            bool chunked = req.version() >= 11;
            if (head_only) {
                keep_alive = keep_alive && chunked;
                write_head(head, req, res, chunked ? Framing::chunked : Framing::until_close, !keep_alive);
                auto wec = co_await write_answer(link, asio::buffer(head), options.body_timeout);
                if (wec || !keep_alive) co_return link.close();
                continue;
            }
            // The connection closes after a stream: whatever the client sends meanwhile is dropped.
            write_head(head, req, res, chunked ? Framing::chunked : Framing::until_close, true);
            if (auto wec = co_await write_answer(link, asio::buffer(head), options.body_timeout))
                co_return link.close();
            // A stream lives as long as its producer and its client: its own keep-alive rules.
            link.busy(std::nullopt);
            co_await asio::co_spawn(asio::make_strand(link.socket.get_executor()),
                                    stream_body(link.socket, *res.stream, chunked), asio::use_awaitable);
            co_return link.close();
        }

        write_head(head, req, res, no_body ? Framing::none : Framing::length, !keep_alive);
        error_code wec;
        if (head_only || no_body || res.body.empty()) {
            wec = co_await write_answer(link, asio::buffer(head), options.body_timeout);
        } else {
            std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(res.body)};
            wec = co_await write_answer(link, pieces, options.body_timeout);
        }
        if (wec) co_return link.close();
        if (!keep_alive) {
            if (body_unread) co_return co_await linger_and_close(link);
            co_return link.close();
        }
    }
}

// How often the sweep looks for connections past their deadline: a fraction of the shortest
// deadline, so that a cut comes at most that much late.
std::chrono::milliseconds sweep_period(const ServerOptions& o) {
    auto shortest = std::min({o.header_timeout, o.body_timeout, o.idle_timeout});
    return std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
}

Task<void> sweep(std::shared_ptr<Server::Impl> impl) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto period = sweep_period(impl->options);
    while (!impl->stopped.load() || impl->conns->size() > 0) {
        timer.expires_after(period);
        co_await timer.async_wait(tuple_awaitable);
        impl->conns->sweep(ticks(Clock::now()));
    }
}

log::Throttled& cap_warning() {
    static log::Throttled t(log::Level::warn, "nubo::http", "The connection cap was reached", 1);
    return t;
}

log::Throttled& accept_warning() {
    static log::Throttled t(log::Level::warn, "nubo::http", "Accepting a connection failed");
    return t;
}

// At the cap: makes room by closing connections that wait for a request (a batch at a time, so
// that a queue of new connections does not cost a look over every connection each), then waits
// until one has closed.
Task<void> make_room(Server::Impl& impl) {
    auto& conns = *impl.conns;
    std::size_t batch = std::max<std::size_t>(1, conns.cap() / 100);
    auto closed = conns.evict_waiting(batch);
    if (closed > 0) {
        cap_warning().write("The connection cap was reached; the connections that waited longest for a request "
                            "were closed to make room (WORLD_HTTP_MAX_CONNECTIONS)",
                            {{"cap", conns.cap()}, {"closed", closed}});
    } else {
        cap_warning().write("The connection cap was reached and every connection is busy; new connections wait "
                            "until one closes (WORLD_HTTP_MAX_CONNECTIONS)",
                            {{"cap", conns.cap()}});
    }
    co_await conns.wait_for_room(std::chrono::milliseconds(closed > 0 ? 100 : 1000));
}

}  // namespace

std::uint32_t default_max_connections(std::uint64_t open_files_limit) {
    std::uint64_t reserve = std::max<std::uint64_t>(128, open_files_limit / 8);
    std::uint64_t cap = open_files_limit > reserve + 64 ? open_files_limit - reserve : 64;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(cap, UINT32_MAX));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

Result<Server> Server::bind(Executor ex, const tcp::endpoint& at, Router router, ServerOptions options) {
    if (auto ok = router.finish(); !ok) return std::unexpected(std::move(ok).error());
    if (options.max_connections == 0) {
        rlimit lim{};
        std::uint64_t files = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
        options.max_connections = default_max_connections(files);
    }
    auto impl = std::make_shared<Impl>(ex, std::move(router), options);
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
const ServerOptions& Server::options() const { return impl_->options; }

Task<void> Server::serve() {
    auto impl = impl_;
    auto ex = co_await asio::this_coro::executor;
    core::spawn(ex, sweep(impl), "http connection sweep");
    for (;;) {
        if (impl->stopped.load()) co_return;
        if (impl->conns->full()) {
            // Room is made only for a connection that is there to take it.
            auto [wec] = co_await impl->acceptor.async_wait(tcp::acceptor::wait_read, tuple_awaitable);
            if (wec) {
                if (wec == asio::error::operation_aborted || impl->stopped.load()) co_return;
                continue;
            }
            if (impl->conns->full()) co_await make_room(*impl);
            continue;
        }
        auto [ec, socket] = co_await impl->acceptor.async_accept(tuple_awaitable);
        if (ec) {
            if (ec == asio::error::operation_aborted || impl->stopped.load()) co_return;
            // Out of descriptors and the like: wait a little rather than spin.
            accept_warning().write("Accepting a connection failed", {{"error", ec.message()}});
            asio::steady_timer pause(ex, std::chrono::milliseconds(100));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        error_code oec;
        socket.set_option(tcp::no_delay(true), oec);
        auto link = std::make_unique<Link>(impl->conns, std::move(socket));
        // Counted before the next accept, so that the cap holds exactly.
        link->waiting(impl->options.header_timeout);
        impl->conns->add(link->watch, link->socket.native_handle());
        core::spawn(impl->acceptor.get_executor(), connection(impl, std::move(link)), "http connection");
    }
}

Task<void> Server::shutdown() {
    auto impl = impl_;
    stop();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        impl->conns->cut_idle();
        if (impl->conns->size() == 0) co_return;
        pause.expires_after(kShutdownPoll);
        co_await pause.async_wait(tuple_awaitable);
    }
}

void Server::stop() {
    auto impl = impl_;
    impl->stopped.store(true);
    impl->conns->wake();
    asio::post(impl->acceptor.get_executor(), [impl] {
        error_code ec;
        impl->acceptor.close(ec);
    });
}

}  // namespace nubo::core::http
