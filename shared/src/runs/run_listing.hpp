#pragma once
// Paged listings of runs for the session views, with whether a person may retry each run now,
// and the run before a run in its session.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/runs/runs.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// Per session, its newest `limit` runs (at least one) created before `before`, all merged oldest
// first (runs of one time in the order of their sessions). `brief` leaves every prompt empty and
// every output out. No sessions: no query.
Result<std::vector<SessionRunView>> list_runs_pages_in(core::db::Session& s, const std::vector<Uuid>& sessions,
                                                       const std::optional<Timestamp>& before, std::int64_t limit,
                                                       bool brief);

// The run of the session just before `run_id` by (created_at, id); none for its first run or a run
// that does not exist.
Result<std::optional<Uuid>> previous_run_id_in(core::db::Session& s, const Uuid& session_id, const Uuid& run_id);

}  // namespace nubo::runs
