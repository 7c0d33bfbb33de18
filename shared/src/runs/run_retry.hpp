#pragma once
// When work that failed with a given error may run again.
#include "core/time.hpp"

#include <optional>
#include <string_view>

namespace nubo::runs {

// Now for work paused by an update; the retry time of a usage or rate limit the back-end
// reported; none for every other failure. Never fails.
std::optional<Timestamp> limit_retry_at(std::string_view error);

}  // namespace nubo::runs
