#pragma once
// nubo-api measuring itself: requests by route, method and status class, the open event
// streams, and the database pool. Everything goes to the process's metrics registry, which
// records only while the metrics push is on; the request log records are written either way.
#include "core/http/router.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <string_view>

namespace nubo::core::db {
class Pool;
}

namespace nubo::serving::metrics {

// The route layer over every matched request: counts http_requests_total{route,method,status},
// observes http_request_duration_seconds{route,method}, warns "Request failed" on a 5xx and notes
// "Slow request" from 3 s on (not for stream and socket routes). Returns the response unchanged.
core::Task<core::http::Response> track(core::http::Request& req, core::http::Next next);

// Held by a long-lived event stream for as long as it lives: open_streams{stream} counts it.
class Open {
public:
    // `stream` is a constant text ("world", "runner"); it is kept as a view.
    explicit Open(std::string_view stream);
    ~Open();
    Open(Open&& other) noexcept;
    Open& operator=(Open&&) = delete;
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

private:
    std::string_view stream_;
    bool live_ = true;
};

// Samples the pool into db_pool_connections{state="idle"|"busy"} every 5 s on a task of its own
// on `io`, after making sure the statement statistics extension exists. Returns at once; does
// nothing while metrics are off.
void sample_pool(const core::db::Pool& pool, boost::asio::io_context& io);

namespace detail {
enum class Note { none, failed, slow };
// Which record a finished request gets.
Note note_for(int status, std::chrono::nanoseconds elapsed, std::string_view route);
// Busy connections of a pool of `size` with `idle` idle, never below 0.
double busy_connections(std::uint32_t size, std::uint32_t idle);
}  // namespace detail

}  // namespace nubo::serving::metrics
