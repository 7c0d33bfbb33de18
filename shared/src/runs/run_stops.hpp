#pragma once
// Stopping a run from outside the runner that executes it: the stop request recorded on a running
// run, a run that a device holds under a lease failed at once with its lease cancelled, and a run
// that has not started withdrawn from the queue.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// The error of a device run stopped on someone's behalf.
std::string stop_note(std::string_view by);

// Records who asks the running run to stop and wakes the run loop (NOTIFY session_runs with the
// run id at the commit). None when no running run has the id; otherwise whether a device holds it
// under a lease.
Result<std::optional<bool>> request_stop_in(core::db::Session& s, const Uuid& run, std::string_view by);

// Fails the run with the error while it is still running under a lease, and then cancels its
// active leases; whether the run was failed. Run it in a transaction of its own, so that either a
// racing completion or the stop ends the run, never both.
Result<bool> stop_runner_run_in(core::db::Session& s, const Uuid& run, std::string_view error);

// The error of a queued run withdrawn on someone's behalf.
std::string withdrawn_note(std::string_view by);

// Withdraws the queued run (any kind but a turn) on behalf of `by`, with its quest's row and its
// session locked first; whether it was withdrawn. A withdrawn follow-up that was holding back the
// settling of an earlier completed follow-up of its session names that run in `carries_on`, for
// whoever carries it on. The run loop and the inbox relays are woken at the commit.
Result<bool> withdraw_queued_in(core::db::Session& s, const Uuid& run, std::string_view by);

}  // namespace nubo::runs
