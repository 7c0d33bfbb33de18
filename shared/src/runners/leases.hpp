#pragma once
// Leases: the right of one device to execute one claimed run, renewed by heartbeats, found again
// by the job's tool token for its tool calls, and found and locked while its completion is
// applied. A lease counts only while its run still names it; every statement here also holds the
// device to being the agent's home and its owner's.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::runners {

// Who a lease is for.
struct LeaseContext {
    Uuid lease_id{};
    Uuid run_id{};
    Uuid runner_id{};
    Uuid agent_id{};
    Uuid session_id{};
    Uuid owner_user_id{};  // the agent's owner
    std::string kind{};    // the run's kind

    static LeaseContext from_row(const core::db::Row& row);
    bool operator==(const LeaseContext&) const = default;
};

// A lease a heartbeat renewed.
struct RenewedLease {
    LeaseContext lease{};
    std::int32_t timeout_secs = 0;             // the run's time limit
    std::optional<std::string> session_role{};  // none when the session row is gone

    static RenewedLease from_row(const core::db::Row& row);
};

// What a completion that cannot be applied is answered from.
struct LeaseState {
    std::string lease_status{};
    std::string run_status{};
    std::string kind{};
    std::optional<std::string> cause{};
    std::optional<std::string> stop_requested_by{};
    std::optional<std::string> error{};               // its first 300 characters
    std::optional<std::int64_t> settled_secs_ago{};  // none while the lease is not finished

    static LeaseState from_row(const core::db::Row& row);
};

// A run just claimed under a new lease, as the job is built from it.
struct ClaimedRun {
    Uuid lease_id{};
    Uuid run_id{};
    Uuid session_id{};
    Uuid agent_id{};
    Uuid runner_id{};
    std::optional<Uuid> task_id{};
    std::string kind{};
    std::string prompt{};
    std::int32_t timeout_secs = 0;
    std::string backend{};
    std::string model{};
    std::optional<std::string> cli_session_id{};
    std::optional<Uuid> fork_from{};
    std::string role{};
    std::optional<std::string> task_repo{};
    std::optional<std::string> task_branch{};  // the claim does not select it
    std::optional<std::string> task_base_branch{};
    std::string agent_name{};
    std::string agent_slug{};
    std::optional<std::string> agent_persona{};
    std::optional<std::string> agent_addendum{};
    Uuid owner_user_id{};

    static ClaimedRun from_row(const core::db::Row& row);
};

// A lease lasts this long past its claim and each renewal.
inline constexpr std::int64_t kLeaseSecs = 60;

// Renews, in one statement, the listed leases of this device that may go on: active, their run
// running under them within its time limit, the device neither paused nor revoked, its owner a
// writer or an administrator, the agent at home on it. Their runs' lease expiry moves with them.
// A lease left out was not renewed.
Result<std::vector<RenewedLease>> heartbeat_leases_in(core::db::Session& s, const Uuid& runner_id,
                                                      const std::vector<Uuid>& leases);

// This device's lease while its job still runs: active, its run running under it, the agent at
// home on the device, the device neither paused nor revoked and its owner a writer or administrator.
Result<std::optional<LeaseContext>> late_lease_in(core::db::Session& s, const Uuid& lease_id, const Uuid& runner_id);

// Whether the lease still runs as late_lease_in sees it, holding it so until the caller's
// transaction ends.
Result<bool> hold_live_lease_in(core::db::Session& s, const LeaseContext& lease);

// The live lease of a job's tool token, for runs that get tools: turns, quest work, follow-ups,
// quick chats, and asides not asked by a guest or in lean mode.
Result<std::optional<LeaseContext>> lease_for_mcp_in(core::db::Session& s, std::string_view token);

// The finishing lease of this device, while its completion may still be applied: its run already
// ended, or still running on a device that may go on.
Result<std::optional<LeaseContext>> lease_for_completion_in(core::db::Session& s, const Uuid& runner_id,
                                                            const Uuid& lease_id);

// The same for the lease of whichever device holds it.
Result<std::optional<LeaseContext>> lease_for_completion_by_id_in(core::db::Session& s, const Uuid& lease_id);

// Locks the finishing lease in the caller's transaction (waiting for another holder), checking
// again what lease_for_completion_in checks; its id when the completion may be applied.
Result<std::optional<Uuid>> lock_finishing_lease_in(core::db::Session& s, const LeaseContext& lease);

// The lease and its run as they stand, for this device's lease.
Result<std::optional<LeaseState>> lease_state_in(core::db::Session& s, const Uuid& lease_id, const Uuid& runner_id);

// A job's completion is applied in two phases recorded on its lease, so that a runner's outbox may
// post it again, concurrently or after a restart: the lease moves to finishing with the
// completion's hash and payload, the run is settled, and the lease is closed.
// An attempt at applying a completion older than this may be taken over.
inline constexpr std::int64_t kCompletionTakeOverSecs = 120;

enum class CompletionStart : std::uint8_t {
    claimed,      // this post applies the completion
    applied,      // the same completion was applied already
    in_progress,  // another attempt at the same completion began less than 120 seconds ago
    mismatch,     // the lease holds another completion, or stopped being live
};

// Phase 1: the live lease becomes finishing with the completion; else what the lease holds says
// whether this is a repeat, and a repeat of a stalled attempt takes it over.
Result<CompletionStart> begin_completion_in(core::db::Session& s, const Uuid& lease_id, const Uuid& runner_id,
                                            const std::vector<std::uint8_t>& hash, const nlohmann::json& payload);

// The lease a completion may still be posted for: running on a device that may go on, or
// finishing or completed with its run ended (or still running on such a device).
Result<std::optional<LeaseContext>> completion_lease_in(core::db::Session& s, const Uuid& lease_id,
                                                        const Uuid& runner_id);

// A lease that ended before its completion came, with its run closed (failed, cancelled or timed
// out) under it and the agent still at home on the device; whose spend may still be kept.
Result<std::optional<LeaseContext>> ended_lease_in(core::db::Session& s, const Uuid& lease_id, const Uuid& runner_id);

}  // namespace nubo::runners
