#pragma once
// What a running job has spent so far, written onto its run while it still runs.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::run_recording {

struct Billed;

// Raises the running run's cost and token counts to the report's, in one statement, never lowering
// one. The run's agent when the row changed; none when the run no longer runs or nothing grew.
Result<std::optional<Uuid>> record_live_usage_in(core::db::Session& s, const Uuid& run, const Billed& spent);

}  // namespace nubo::run_recording
