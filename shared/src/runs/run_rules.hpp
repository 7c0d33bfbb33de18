#pragma once
// Rules the store applies around a run's life: when failed work may run again, and how far a
// conversation may grow after a compaction before another one is due.
#include "core/time.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubo::runs {

// Now for work paused by an update; the retry time of a usage or rate limit the back-end
// reported; none for every other failure. Never fails.
std::optional<Timestamp> limit_retry_at(std::string_view error);

// The size past which a conversation is compacted: the limit, or after a compaction that could not
// get under it (the floor), the floor plus a quarter of the limit when that is larger.
std::int64_t compact_limit(std::int64_t limit, std::optional<std::int64_t> floor);

}  // namespace nubo::runs
