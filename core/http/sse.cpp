#include "core/http/sse.hpp"

#include "core/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nubo::core::http {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

void append_single_line(std::string& out, std::string_view field, std::string_view value) {
    out += field;
    out += ": ";
    for (char c : value)
        if (c != '\n' && c != '\r') out += c;
    out += '\n';
}

// Splits at \r\n, \n and \r, the three line ends of the event-stream format.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            f(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    f(text.substr(start));
}

std::string format_comment(std::string_view text) {
    std::string out;
    if (text.empty()) return ":\n\n";
    for_each_line(text, [&](std::string_view line) {
        out += ':';
        if (!line.empty()) {
            out += ' ';
            out += line;
        }
        out += '\n';
    });
    out += '\n';
    return out;
}

class Stream final : public SseStream {
public:
    Stream(BodyWriter& out, const Executor& ex) : out_(out), gate_(ex) { gate_.expires_at(Clock::time_point::max()); }

    Task<bool> send(const SseEvent& event) override { co_return co_await write(format_sse_event(event)); }
    Task<bool> comment(std::string_view text) override { co_return co_await write(format_comment(text)); }

    // The producer and the keep-alive share one connection: one write at a time, in turn.
    Task<bool> write(std::string data) {
        while (busy_) co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
        if (closed_) co_return false;
        busy_ = true;
        bool ok = co_await out_.write(data);
        busy_ = false;
        last_ = Clock::now();
        gate_.cancel();
        if (!ok) closed_ = true;
        co_return ok;
    }

    bool busy() const { return busy_; }
    Clock::time_point last() const { return last_; }

private:
    BodyWriter& out_;
    asio::steady_timer gate_;
    bool busy_ = false;
    bool closed_ = false;
    Clock::time_point last_ = Clock::now();
};

Task<void> keep_alive_loop(Stream& s, const SseKeepAlive& ka) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::string text = format_comment(ka.text);
    for (;;) {
        auto now = Clock::now();
        auto due = s.last() + ka.interval;
        if (due <= now) {
            if (!s.busy()) {
                if (!co_await s.write(text)) co_return;
                continue;
            }
            due = now + ka.interval;
        }
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

void log_producer_failure(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const boost::system::system_error& e) {
        // Cancellation when the client has gone is the normal end of a stream.
        if (e.code() == asio::error::operation_aborted) return;
        log::error("nubo::http", "An event stream ended with an exception", {{"error", e.what()}});
    } catch (const std::exception& e) {
        log::error("nubo::http", "An event stream ended with an exception", {{"error", e.what()}});
    } catch (...) {
        log::error("nubo::http", "An event stream ended with an exception");
    }
}

class SseBody final : public StreamBody {
public:
    SseBody(SseProducer producer, std::optional<SseKeepAlive> keep_alive)
        : producer_(std::move(producer)), keep_alive_(std::move(keep_alive)) {}

    Task<void> run(BodyWriter& out) override {
        auto ex = co_await asio::this_coro::executor;
        Stream stream(out, ex);
        if (!keep_alive_ || keep_alive_->interval.count() <= 0) {
            try {
                co_await producer_(stream);
            } catch (...) {
                log_producer_failure(std::current_exception());
            }
            co_return;
        }
        auto [order, e_producer, e_keep_alive] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(ex, producer_(stream), asio::deferred),
                asio::co_spawn(ex, keep_alive_loop(stream, *keep_alive_), asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)order;
        (void)e_keep_alive;
        if (e_producer) log_producer_failure(e_producer);
    }

private:
    SseProducer producer_;
    std::optional<SseKeepAlive> keep_alive_;
};

}  // namespace

std::string format_sse_event(const SseEvent& event) {
    std::string out;
    out.reserve(event.data.size() + event.event.size() + event.id.size() + 32);
    if (!event.event.empty()) append_single_line(out, "event", event.event);
    for_each_line(event.data, [&](std::string_view line) {
        out += "data: ";
        out += line;
        out += '\n';
    });
    if (!event.id.empty()) append_single_line(out, "id", event.id);
    if (event.retry) append_single_line(out, "retry", std::to_string(event.retry->count()));
    out += '\n';
    return out;
}

Response event_stream(SseProducer producer, std::optional<SseKeepAlive> keep_alive) {
    Response r(200);
    r.headers.set("content-type", "text/event-stream");
    r.headers.set("cache-control", "no-cache");
    r.stream = std::make_unique<SseBody>(std::move(producer), std::move(keep_alive));
    return r;
}

}  // namespace nubo::core::http
