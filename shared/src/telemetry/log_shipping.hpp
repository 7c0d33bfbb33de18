#pragma once
// Log records shipped, as one JSON object per line, to the log store named by WORLD_LOGS_URL: the
// logger's layer only queues each record (never waiting; a full queue drops it), and one task
// posts the queue in batches.
#include "core/log/log.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace boost::asio {
class io_context;
}

namespace nubo::telemetry {

// A logger layer tagged with the service name ("api", "runner", "world") and the host, with its
// shipping task spawned on `io`; nothing when WORLD_LOGS_URL is unset or blank.
std::optional<core::log::Layer> log_shipper(std::string_view service, boost::asio::io_context& io);

namespace detail {
inline constexpr std::size_t kLogQueueCapacity = 20'000;
inline constexpr std::size_t kLogBatch = 500;

// The store's JSON-lines intake under the base address.
std::string log_intake_url(std::string_view base);
// One record as the store gets it: its fields, then "_msg", "_time", "level", "target",
// "service" and "host", which a field of the same name cannot replace.
nlohmann::json log_line(const core::log::Record& record, std::string_view service, std::string_view host);
// RFC 3339 in UTC with "+00:00", the fraction in 3, 6 or 9 digits as needed (none when zero).
std::string log_time(std::chrono::system_clock::time_point at);
}  // namespace detail

}  // namespace nubo::telemetry
