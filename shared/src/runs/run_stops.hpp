#pragma once
// Stopping a running run from outside the runner that executes it: the stop request recorded on
// the run, and a run that a device holds under a lease failed at once with its lease cancelled.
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

}  // namespace nubo::runs
