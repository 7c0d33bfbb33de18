#pragma once
// Withdrawing a run that no device or worker has claimed yet, so that it never starts, and
// stopping one that is running.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// The error a withdrawn run keeps: who withdrew it, and that its work is not to be redone.
std::string withdrawn_note(std::string_view by);

// Cancels the run while it is queued and not a turn, under the locks of its quest and session,
// with `by` as who asked and the withdrawal note as its error. A withdrawn follow-up that was
// the last thing holding back a completed follow-up's after-work records that run in
// `carries_on`. The run loop and the inbox are told at the commit. Whether it withdrew the run.
Result<bool> withdraw_queued_in(core::db::Session& s, const Uuid& run, std::string_view by);

// The error of a run stopped while a device ran it.
std::string stopped_note(std::string_view by);

// Records who asked to stop the run while it is running; none when it is not running, else
// whether a device holds it under a lease. The world worker, which holds runs without a lease,
// is told through session_runs at the commit.
Result<std::optional<bool>> request_stop_in(core::db::Session& s, const Uuid& run, std::string_view by);

// Fails a running leased run with the stop note and cancels its active lease, together; whether
// it failed it.
Result<bool> fail_stopped_in(core::db::Session& s, const Uuid& run, std::string_view by);

}  // namespace nubo::runs
