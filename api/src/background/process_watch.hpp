#pragma once
// Background tasks that look after the process itself: the open-file report and the keep-alive
// that requests the server's own health route through its public address.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::background {

// The open-file report's line for a count: true for the warning (80 % of the limit or more).
bool open_files_near_limit(std::uint64_t open, std::optional<std::uint64_t> limit);

// Reports the open files every 300 s; ends when the count cannot be read.
void watch_open_files(const core::Executor& executor, std::optional<std::uint64_t> limit);

namespace keepalive {

// SELF_URL's health address: blanks trimmed, every trailing "/" removed, "/health" added; none
// when nothing is left.
std::optional<std::string> target(std::string_view self_url);

// When SELF_URL is set, starts requesting its health address now and every 240 s (missed ticks
// skipped, 10 s each). The error is a client that cannot be built.
Result<void> spawn(const core::Executor& executor);

}  // namespace keepalive

}  // namespace nubo::background
