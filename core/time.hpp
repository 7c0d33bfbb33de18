#pragma once
// Times are UTC with microsecond precision, like PostgreSQL's TIMESTAMPTZ.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nubo {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

namespace core {
Timestamp now();
// RFC 3339 in UTC with "Z", fractional seconds only as far as needed (none, 3 or 6 digits).
std::string to_rfc3339(Timestamp t);
// Accepts "Z" or a numeric offset, "T" or "t" or a blank between date and time, and up to nine
// fractional digits (kept to the microsecond).
std::optional<Timestamp> parse_rfc3339(std::string_view text);
// The time in UTC written with strftime-like fields ("%H:%M", "%b %d %H:%M"); month and day names
// in English whatever the process locale.
std::string format_utc(Timestamp t, const char* format);
}  // namespace core

}  // namespace nubo
