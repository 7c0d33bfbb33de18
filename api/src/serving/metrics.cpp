#include "api/src/serving/metrics.hpp"

#include "core/db/pool.hpp"
#include "core/log/log.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <string>

namespace nubo::serving::metrics {

namespace {

constexpr std::string_view kTarget = "nubo_api::metrics";
constexpr std::chrono::seconds kSlowRequest{3};
constexpr std::chrono::seconds kSampleEvery{5};

std::string status_class(int status) { return std::to_string(status / 100) + "xx"; }

void record(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds elapsed) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    switch (detail::note_for(status, elapsed, route)) {
    case detail::Note::failed:
        core::log::warn(kTarget, "Request failed",
                        {{"route", route}, {"method", method}, {"status", status}, {"ms", ms}});
        break;
    case detail::Note::slow:
        core::log::info(kTarget, "Slow request",
                        {{"route", route}, {"method", method}, {"status", status}, {"ms", ms}});
        break;
    case detail::Note::none:
        break;
    }
    if (!telemetry::metrics_on()) return;
    auto klass = status_class(status);
    telemetry::count("http_requests_total", {{"route", route}, {"method", method}, {"status", klass}}, 1);
    telemetry::observe("http_request_duration_seconds", {{"route", route}, {"method", method}},
                       std::chrono::duration<double>(elapsed).count());
}

core::Task<void> sample_loop(core::db::Pool pool) {
    auto installed = co_await pool.with([](core::db::Conn& c) {
        return c.query_scalar<bool>("SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_stat_statements')");
    });
    if (installed && !*installed) {
        auto created = co_await pool.with(
            [](core::db::Conn& c) { return c.exec("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"); });
        if (!created)
            core::log::info(kTarget, "pg_stat_statements is not available, so the slow statement panel stays empty",
                            {{"error", created.error().what()}});
    }

    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        auto stats = pool.stats();
        telemetry::gauge("db_pool_connections", {{"state", "idle"}}, stats.idle);
        telemetry::gauge("db_pool_connections", {{"state", "busy"}}, detail::busy_connections(stats.size, stats.idle));
        next += kSampleEvery;
        timer.expires_at(next);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace

namespace detail {

Note note_for(int status, std::chrono::nanoseconds elapsed, std::string_view route) {
    if (status >= 500 && status <= 599) return Note::failed;
    // Streams and sockets live as long as their clients; their length says nothing.
    if (elapsed >= kSlowRequest && !route.ends_with("/stream") && !route.ends_with("/socket")) return Note::slow;
    return Note::none;
}

double busy_connections(std::uint32_t size, std::uint32_t idle) {
    return size > idle ? static_cast<double>(size - idle) : 0.0;
}

}  // namespace detail

core::Task<core::http::Response> track(core::http::Request& req, core::http::Next next) {
    // Copied: a layer below may rewrite the request.
    std::string route(req.route());
    std::string method(req.method_name());
    auto started = std::chrono::steady_clock::now();
    std::exception_ptr thrown;
    try {
        auto res = co_await next(req);
        record(route, method, res.status, std::chrono::steady_clock::now() - started);
        co_return res;
    } catch (...) {
        thrown = std::current_exception();
    }
    // The server answers a handler that threw with 500; count it as such, then let it log.
    record(route, method, 500, std::chrono::steady_clock::now() - started);
    std::rethrow_exception(thrown);
}

Open::Open(std::string_view stream) : stream_(stream) { telemetry::add("open_streams", {{"stream", stream_}}, 1); }

Open::Open(Open&& other) noexcept : stream_(other.stream_), live_(other.live_) { other.live_ = false; }

Open::~Open() {
    if (live_) telemetry::add("open_streams", {{"stream", stream_}}, -1);
}

void sample_pool(const core::db::Pool& pool, boost::asio::io_context& io) {
    if (!telemetry::metrics_on()) return;
    core::spawn(io.get_executor(), sample_loop(pool), "pool sampling");
}

}  // namespace nubo::serving::metrics
