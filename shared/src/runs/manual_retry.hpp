#pragma once
// Trying a failed or timed-out run again at a person's or an agent's request.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runs/runs.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// In one transaction: re-opens what the failure closed and queues a copy of the run, or, for a
// main turn, posts its input again as a message from `user`. None when the run does not exist;
// a refusal (Error::refusal, a sentence for the person) changes nothing.
Result<std::optional<RetriedRun>> retry_run_in(core::db::Session& s, const Uuid& run, const Uuid& user);

}  // namespace nubo::runs
