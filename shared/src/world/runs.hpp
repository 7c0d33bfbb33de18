#pragma once
// Runs of agent sessions: the rules that the rest of the store applies to them.
#include <cstdint>
#include <optional>

namespace nubo::world {

struct NewEvent;

// How many loud failures of this kind one agent may append within the failure window before the
// next ones are appended quiet; none when the event is not a failure that counts.
std::optional<std::int64_t> failure_limit(const NewEvent& event);

}  // namespace nubo::world
