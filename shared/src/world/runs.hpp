#pragma once
// Runs of agent sessions: the rules that the rest of the store applies to them, and the reads of
// a run that others need.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>

namespace nubo::core::db {
class Session;
}
namespace nubo::events {
struct NewEvent;
}

namespace nubo::world {

// How many loud failures of this kind one agent may append within the failure window before the
// next ones are appended quiet; none when the event is not a failure that counts.
std::optional<std::int64_t> failure_limit(const events::NewEvent& event);

// The agent whose run it is; none when there is no such run.
Result<std::optional<Uuid>> agent_of_run_in(core::db::Session& s, const Uuid& run_id);

}  // namespace nubo::world
