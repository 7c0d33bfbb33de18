#pragma once
// A quest's own time limit for the runs that work it (task, follow-up and review runs).
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::world {
class WorldStore;
}

namespace nubo::quests {

inline constexpr std::int64_t kMinLimitMinutes = 5;
inline constexpr std::int64_t kMaxLimitMinutes = 1440;

// A quest's run-time limit in seconds: WORLD_TASK_TIMEOUT_SECS when it is a whole number above
// zero (32 bits), else 3600. Read at every call.
std::int32_t default_task_timeout_secs();

// Minutes (5 to 1440) as seconds; none stays none.
Result<std::optional<std::int32_t>> task_time_limit_secs(std::optional<std::int64_t> minutes);

// Stores the limit ("no such quest" without the row) and gives the quest's queued and running
// governed runs the new limit, or the default time-out when it is cleared.
Result<void> set_task_time_limit_in(core::db::Session& s, const Uuid& quest, std::optional<std::int32_t> secs);
// Checks the minutes (a refused value touches nothing), then stores the limit in a transaction of
// its own. The seconds stored.
core::Task<Result<std::optional<std::int32_t>>> set_task_time_limit(const world::WorldStore& store, Uuid quest,
                                                                    std::optional<std::int64_t> minutes);

}  // namespace nubo::quests
