#pragma once
// The two steps of the runner protocol that both the single routes and the combined poll take:
// a device's heartbeat and claiming a job.
#include "api/src/http_errors.hpp"
#include "api/src/state_fwd.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/job.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/runner_view.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::routes {

// The most lease ids one heartbeat renews; the rest are ignored.
inline constexpr std::size_t kMaxBeatLeases = 64;

// Records that an authenticated device is alive: renews the leases it lists, records its presence
// and capabilities, holds or releases queued runs for its disk, and places its owner's agents
// that have no device on it (waking it when it took any). The device as it now stands.
core::Task<api::ApiResult<runners::RunnerView>> beat(const api::AppState& state, const runners::RunnerHeartbeat& heartbeat,
                                                     Uuid runner_id);

// Claims at most one run for the device (of `kinds`; none: any kind), first letting one of its
// agents with a ready inbox have a turn queued, and hands back the run's job under a new lease. A
// job that cannot be built is undone and settled as failed, and is the claim's error.
core::Task<Result<std::optional<runners::RunnerJob>>> claim_job(const api::AppState& state, Uuid runner_id,
                                                                std::vector<std::string> kinds);

}  // namespace nubo::routes
