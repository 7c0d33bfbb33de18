#pragma once
// The events of other domains' changes, each in its fixed shape: to-dos, regions, world items,
// music, practice workspaces and reports. The builders that own their transaction are WorldStore
// methods (store.hpp); the to-do builder also composes inside the caller's transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event_actor.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace nubo::core::db {
class Tx;
}
namespace nubo::todos {
struct Todo;
}

namespace nubo::world {

// A "music.play" event carries at most this many tracks.
inline constexpr std::size_t kMaxPlayedTracks = 12;
inline constexpr std::array<std::string_view, 4> kMusicActions = {"play", "queue", "stop", "default"};

// Appends a to-do event of `type` in the caller's transaction, naming the acting agent and person
// (looked up by name); the agent to notify, when given, gets an inbox item of the same kind.
Result<void> todo_event_in(core::db::Tx& tx, std::string_view type, const todos::Todo& todo,
                           const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user,
                           const std::optional<Uuid>& notify_agent);

}  // namespace nubo::world
