#pragma once
// The store side of applying a runner's completion. Each transaction locks the finishing lease
// first, so that two attempts at one completion (the route and the janitor) take turns, and the
// second finds the run already settled and changes nothing.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/run_recording/billing.hpp"
#include "shared/src/runners/leases.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

enum class Applied : std::uint8_t {
    applied,      // this attempt wrote the outcome
    already,      // an earlier attempt wrote the same outcome
    not_applied,  // the lease stopped, or the run ended otherwise
};

// A quest run that failed on a full disk before it produced anything goes back to the queue to
// wait for room, and its lease is closed with it. Whether it was requeued.
Result<bool> requeue_for_space_in(core::db::Session& s, const LeaseContext& lease);

// The run failed with `message`; the back-end's session id is kept when one came.
Result<Applied> apply_failure_in(core::db::Session& s, const LeaseContext& lease, const std::string& message,
                                 const std::optional<std::string>& cli_session);

// The run completed with `output` (redacted), billed the spend when one is given; the session
// keeps the back-end's session id (a main session then drops its summary) and the context size.
Result<Applied> apply_success_in(core::db::Session& s, const LeaseContext& lease, const std::string& output,
                                 const std::optional<std::string>& cli_session,
                                 const std::optional<std::int64_t>& context_tokens,
                                 const std::optional<run_recording::ReportedUsage>& spend);

}  // namespace nubo::runners
