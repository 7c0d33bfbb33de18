#pragma once
// Billing a finished run against its session's usage baseline, keeping the spend of a run that
// was closed before its report arrived, and telling that a queued run waits for disk space. All
// run in the caller's transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/run_recording/run_recording.hpp"

#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::run_recording {

// Bills the report against the session's baseline (locked until the caller's transaction ends,
// so two bills of one session take turns) and raises the baseline. None when the session is gone.
Result<std::optional<Billed>> bill_session_in(core::db::Session& s, const Uuid& session_id,
                                              const ReportedUsage& reported);

// A report for a run that is no longer queued or running: billed as above, and the run's spend
// raised to it (a figure already recorded never goes down, so a report sent twice counts once).
Result<void> keep_spend_of_closed_run_in(core::db::Session& s, const Uuid& run_id, const Uuid& session_id,
                                         const ReportedUsage& reported);

// Appends the quiet run.waiting event: the queued run now waits for disk space, or no longer does.
Result<void> emit_waiting_in(core::db::Session& s, const Uuid& agent_id, const Uuid& session_id, const Uuid& run_id,
                             const std::optional<Uuid>& task_id, std::string_view kind, bool waiting);

}  // namespace nubo::run_recording
