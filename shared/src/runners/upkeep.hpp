#pragma once
// What the server's background janitor does to the runner protocol's rows when nobody is asking:
// ends leases of devices that went silent, times out runs past their limit, stops runs whose
// device lost its right to them, finds completions a device stored but nobody settled, and keeps
// agents and their sessions on a device that can serve them.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/leases.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// Said of a run whose lease ran out while its device was still seen.
inline constexpr std::string_view kLeaseExpired = "runner lease expired";
inline constexpr std::string_view kJobTimedOut = "runner job timed out";
inline constexpr std::string_view kMacAway = "runner lease expired: the device was asleep or offline for over 3 hours";
inline constexpr std::string_view kRunnerAway = "runner lease expired: the runner could not reach Nubo for over an hour";
inline constexpr std::string_view kMovedAway = "run stopped: the agent was moved to another device while it ran";
inline constexpr std::string_view kAuthorizationRevoked = "runner authorization was revoked";

// How long a lease that ran out is held while its device has not been seen since.
inline constexpr double kMacGraceSecs = 10800.0;
inline constexpr double kRunnerGraceSecs = 3600.0;

// In one transaction: expires active leases whose run outlived its time limit and leases that ran
// out (unless their device is away within its grace), cancels leases whose device lost its right
// to the run, fails or times out those runs and hands their inbox items back (failed after three
// attempts). The runs whose lease ended: lapsed ones, then lost rights, then timed out.
Result<std::vector<Uuid>> expire_stale_in(core::db::Session& s);

// A completion a device stored on its lease, claimed again for settling. `completion` holds the
// reason when the stored payload does not read.
struct PendingCompletion {
    LeaseContext lease{};
    Result<RunnerCompletion> completion;
};

// Claims up to `limit` stored completions whose processing has been quiet for 120 s (skipping
// rows others hold) and marks them as being processed now, oldest first. A lease that may no
// longer be settled is left out; it stays finishing with its payload.
Result<std::vector<PendingCompletion>> pending_completions_in(core::db::Session& s, std::int64_t limit);

// Closes a settled finishing lease, clearing its payload: true when it is closed now, or was
// already closed while its run was handed back for another try.
Result<bool> finish_completion_in(core::db::Session& s, const Uuid& lease_id, const Uuid& runner_id);

// Agents with a stored move, in no particular order.
Result<std::vector<Uuid>> agents_with_pending_move_in(core::db::Session& s);

// Gives agents' devices to their sessions that wait without one (never started, not archived, not
// direct), waking the device; the agents whose sessions were given one.
Result<std::vector<Uuid>> realign_session_devices_in(core::db::Session& s);

// An agent whose work has waited over five minutes on a device not seen for five minutes.
struct StalledAgent {
    Uuid agent_id{};
    std::string device{};  // the device's name
};
Result<std::vector<StalledAgent>> stalled_on_offline_device_in(core::db::Session& s);

// What an agent waiting on an offline device is told.
std::string offline_device_detail(std::string_view device);

}  // namespace nubo::runners
