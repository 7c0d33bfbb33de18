#pragma once
// A quest's own time limit for the runs that work it (task, follow-up and review runs).
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

inline constexpr std::int64_t kMinLimitMinutes = 5;
inline constexpr std::int64_t kMaxLimitMinutes = 1440;

// Minutes (5 to 1440) as seconds; none stays none.
Result<std::optional<std::int32_t>> task_time_limit_secs(std::optional<std::int64_t> minutes);

// Stores the limit ("no such quest" without the row) and gives the quest's queued and running
// governed runs the new limit, or the default time-out when it is cleared.
Result<void> set_task_time_limit_in(core::db::Session& s, const Uuid& quest, std::optional<std::int32_t> secs);

}  // namespace nubo::quests
