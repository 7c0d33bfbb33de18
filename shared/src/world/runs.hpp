#pragma once
// Runs of agent sessions: the rules that the rest of the store applies to them.
#include <cstdint>
#include <optional>

namespace nubo::events {
struct NewEvent;
}

namespace nubo::world {

// How many loud failures of this kind one agent may append within the failure window before the
// next ones are appended quiet; none when the event is not a failure that counts.
std::optional<std::int64_t> failure_limit(const events::NewEvent& event);

}  // namespace nubo::world
