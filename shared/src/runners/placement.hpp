#pragma once
// Where an agent runs: on the world worker ("the cloud") or on one of its owner's devices. A new
// agent goes to a device only while the world worker is away.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// The application names of the world worker's database connections, the current and the older.
inline constexpr std::string_view kWorldWorkerApp = "nubo-world";
inline constexpr std::string_view kOlderWorldWorkerApp = "mirel-world";

// Whether a world worker is connected to this database now.
Result<bool> cloud_online_in(core::db::Session& s);

// Places a new agent on the best device of its owner that offers its back-end (live ones first,
// then the most recently seen) and appends agent.updated {runner_id, default_device: true}. None
// while the world worker is connected, when no device qualifies, or when the agent meanwhile got
// a device, a pending move or a history.
Result<std::optional<Uuid>> assign_default_runner_in(core::db::Session& s, const Uuid& agent);

}  // namespace nubo::runners
