#pragma once
// The process's open-file limit: raised once at start, and the open count for a periodic check.
#include <cstdint>
#include <optional>

namespace nubo::limits {

// Raises the soft limit towards min(hard, 65536), falling back to min(hard, 10240); logs the
// outcome and gives the soft limit in force, or nothing when the limits cannot be read.
std::optional<std::uint64_t> raise_open_files();

// The number of descriptors this process has open, or nothing when /dev/fd cannot be listed.
std::optional<std::uint64_t> open_files();

}  // namespace nubo::limits
