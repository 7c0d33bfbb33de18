#pragma once
// Runs of agent sessions: the reads of a run that others need.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// The agent whose run it is; none when there is no such run.
Result<std::optional<Uuid>> agent_of_run_in(core::db::Session& s, const Uuid& run_id);

}  // namespace nubo::runs
