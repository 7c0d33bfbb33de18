#include "shared/src/runners/leases.hpp"

#include "core/db/session.hpp"
#include "shared/src/runners/serving_sql.hpp"
#include "shared/src/runners/tokens.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace nubo::runners {

namespace {

using core::db::Session;

// The lease with its run, agent, device and the device's owner.
constexpr std::string_view kLeaseJoins = R"sql(
      FROM runner_leases l
      JOIN session_runs r ON r.id = l.run_id AND r.lease_id = l.id
      JOIN agent_profiles a ON a.id = r.agent_id
      JOIN world_runners w ON w.id = l.runner_id
      JOIN users u ON u.id = w.owner_user_id)sql";

constexpr std::string_view kContextColumns =
    "l.id AS lease_id, l.run_id, l.runner_id, r.agent_id, r.session_id, a.owner_user_id, r.kind";

// The device may go on working: neither paused nor revoked, its owner a writer or administrator.
constexpr std::string_view kDeviceWorks =
    "w.status NOT IN ('paused', 'revoked') AND u.world_role IN ('write', 'admin')";

constexpr std::string_view kWithinLimit = "r.started_at + r.timeout_secs * INTERVAL '1 second' > NOW()";

const std::string& heartbeat_sql() {
    static const std::string sql = serving(R"sql(
    WITH renewed AS (
        UPDATE runner_leases l SET heartbeat_at = NOW(), expires_at = $3
          FROM session_runs r, agent_profiles a, world_runners w, users u
         WHERE l.id = ANY($2) AND l.runner_id = $1 AND l.status = 'active'
           AND r.id = l.run_id AND r.status = 'running' AND r.lease_id = l.id
           AND )sql" + std::string(kWithinLimit) + R"sql(
           AND a.id = r.agent_id AND w.id = l.runner_id AND u.id = w.owner_user_id
           AND )sql" + std::string(kDeviceWorks) + R"sql( AND __HOME__ AND __SERVES__
        RETURNING l.id AS lease_id, l.run_id, l.runner_id, r.agent_id, r.session_id, a.owner_user_id, r.kind,
                  r.timeout_secs),
    runs AS (
        UPDATE session_runs r SET heartbeat_at = NOW(), lease_expires_at = $3
          FROM renewed WHERE r.id = renewed.run_id AND r.status = 'running')
    SELECT renewed.*, s.role AS session_role
      FROM renewed LEFT JOIN agent_sessions s ON s.id = renewed.session_id)sql");
    return sql;
}

const std::string& mcp_sql() {
    static const std::string sql =
        serving("SELECT " + std::string(kContextColumns) + std::string(kLeaseJoins) + R"sql(
      LEFT JOIN agent_sessions s ON s.id = r.session_id
     WHERE l.mcp_token_hash = $1 AND l.status = 'active' AND r.status = 'running' AND __HOME__ AND __SERVES__
       AND )sql" + std::string(kWithinLimit) + " AND " + std::string(kDeviceWorks) + R"sql(
       AND (r.kind IN ('turn', 'task', 'followup', 'quick')
            OR (r.kind = 'aside' AND COALESCE(s.asked_by->'guest' <> 'true'::jsonb, true)
                                 AND COALESCE(s.asked_by->'lean' <> 'true'::jsonb, true))))sql");
    return sql;
}

// A run the server already ended may still have its completion recorded; a running one only while
// its device may go on.
const std::string& completion_sql() {
    static const std::string sql = serving("SELECT " + std::string(kContextColumns) + std::string(kLeaseJoins) + R"sql(
     WHERE l.id = $2 AND ($1::uuid IS NULL OR l.runner_id = $1) AND l.status = 'finishing'
       AND r.status IN ('running', 'completed', 'failed') AND __HOME__ AND __SERVES__
       AND (r.status IN ('completed', 'failed') OR ()sql" + std::string(kDeviceWorks) + "))");
    return sql;
}

const std::string& lock_finishing_sql() {
    static const std::string sql = serving("SELECT l.id" + std::string(kLeaseJoins) + R"sql(
     WHERE l.id = $1 AND l.runner_id = $2 AND l.status = 'finishing' AND r.id = $3 AND __HOME__ AND __SERVES__
       AND (r.status IN ('completed', 'failed') OR (r.status = 'running' AND )sql" +
                                           std::string(kDeviceWorks) + R"sql())
       FOR UPDATE OF l)sql");
    return sql;
}

// The lease still runs: what its events may be recorded under.
const std::string& live_sql() {
    static const std::string sql = serving("SELECT " + std::string(kContextColumns) + std::string(kLeaseJoins) + R"sql(
     WHERE l.id = $1 AND l.runner_id = $2 AND l.status = 'active' AND r.status = 'running'
       AND __HOME__ AND __SERVES__ AND )sql" + std::string(kDeviceWorks));
    return sql;
}

// The same, holding the lease row until the caller's transaction ends, so that it cannot end meanwhile.
const std::string& live_locked_sql() {
    static const std::string sql = live_sql() + " FOR SHARE OF l";
    return sql;
}

// A completion may still come for a lease that runs, or that is finishing or completed once its run
// ended (or while its device may go on).
const std::string& posted_sql() {
    static const std::string sql = serving("SELECT " + std::string(kContextColumns) + std::string(kLeaseJoins) + R"sql(
     WHERE l.id = $1 AND l.runner_id = $2 AND __HOME__ AND __SERVES__
       AND ((l.status = 'active' AND r.status = 'running' AND )sql" + std::string(kDeviceWorks) + R"sql()
            OR (l.status IN ('finishing', 'completed')
                AND (r.status IN ('completed', 'failed') OR (r.status = 'running' AND )sql" +
                                           std::string(kDeviceWorks) + "))))");
    return sql;
}

const std::string& begin_sql() {
    static const std::string sql = serving(R"sql(
    UPDATE runner_leases l
       SET status = 'finishing', completion_hash = $3, completion_payload = $4, completion_processing_at = NOW()
      FROM session_runs r, agent_profiles a, world_runners w, users u
     WHERE l.id = $1 AND l.runner_id = $2 AND l.status = 'active'
       AND r.id = l.run_id AND r.status = 'running' AND r.lease_id = l.id
       AND a.id = r.agent_id AND w.id = l.runner_id AND u.id = w.owner_user_id
       AND __HOME__ AND __SERVES__ AND )sql" + std::string(kDeviceWorks));
    return sql;
}

constexpr std::string_view kHeldCompletion =
    "SELECT status, completion_hash, completion_processing_at FROM runner_leases WHERE id = $1 AND runner_id = $2";

// The database's clock decides again, so that of several repeats only one takes over.
constexpr std::string_view kTakeOver = R"sql(
    UPDATE runner_leases SET completion_processing_at = NOW()
     WHERE id = $1 AND runner_id = $2 AND completion_hash = $3 AND status = 'finishing'
       AND (completion_processing_at IS NULL OR completion_processing_at < NOW() - INTERVAL '120 seconds'))sql";

const std::string& ended_sql() {
    static const std::string sql = serving("SELECT " + std::string(kContextColumns) + R"sql(
      FROM runner_leases l
      JOIN session_runs r ON r.id = l.run_id AND r.lease_id = l.id
      JOIN agent_profiles a ON a.id = r.agent_id
      JOIN world_runners w ON w.id = l.runner_id
     WHERE l.id = $1 AND l.runner_id = $2 AND l.status IN ('cancelled', 'expired', 'failed')
       AND r.status IN ('failed', 'cancelled', 'timed_out') AND __HOME__ AND __SERVES__)sql");
    return sql;
}

constexpr std::string_view kLeaseState = R"sql(
    SELECT l.status AS lease_status, r.status AS run_status, r.kind, r.cause, r.stop_requested_by,
           LEFT(r.error, 300) AS error, ROUND(EXTRACT(EPOCH FROM NOW() - l.finished_at))::int8 AS settled_secs_ago
      FROM runner_leases l JOIN session_runs r ON r.id = l.run_id
     WHERE l.id = $1 AND l.runner_id = $2)sql";

}  // namespace

LeaseContext LeaseContext::from_row(const core::db::Row& row) {
    return LeaseContext{
        .lease_id = row.get<Uuid>("lease_id"),
        .run_id = row.get<Uuid>("run_id"),
        .runner_id = row.get<Uuid>("runner_id"),
        .agent_id = row.get<Uuid>("agent_id"),
        .session_id = row.get<Uuid>("session_id"),
        .owner_user_id = row.get<Uuid>("owner_user_id"),
        .kind = row.get<std::string>("kind"),
    };
}

RenewedLease RenewedLease::from_row(const core::db::Row& row) {
    return RenewedLease{
        .lease = LeaseContext::from_row(row),
        .timeout_secs = row.get<std::int32_t>("timeout_secs"),
        .session_role = row.get_opt<std::string>("session_role"),
    };
}

LeaseState LeaseState::from_row(const core::db::Row& row) {
    return LeaseState{
        .lease_status = row.get<std::string>("lease_status"),
        .run_status = row.get<std::string>("run_status"),
        .kind = row.get<std::string>("kind"),
        .cause = row.get_opt<std::string>("cause"),
        .stop_requested_by = row.get_opt<std::string>("stop_requested_by"),
        .error = row.get_opt<std::string>("error"),
        .settled_secs_ago = row.get_opt<std::int64_t>("settled_secs_ago"),
    };
}

ClaimedRun ClaimedRun::from_row(const core::db::Row& row) {
    return ClaimedRun{
        .lease_id = row.get<Uuid>("lease_id"),
        .run_id = row.get<Uuid>("run_id"),
        .session_id = row.get<Uuid>("session_id"),
        .agent_id = row.get<Uuid>("agent_id"),
        .runner_id = row.get<Uuid>("runner_id"),
        .task_id = row.get_opt<Uuid>("task_id"),
        .kind = row.get<std::string>("kind"),
        .prompt = row.get<std::string>("prompt"),
        .timeout_secs = row.get<std::int32_t>("timeout_secs"),
        .backend = row.get<std::string>("backend"),
        .model = row.get<std::string>("model"),
        .cli_session_id = row.get_opt<std::string>("cli_session_id"),
        .fork_from = row.get_opt<Uuid>("fork_from"),
        .role = row.get<std::string>("role"),
        .task_repo = row.get_opt<std::string>("task_repo"),
        .task_branch = row.get_if_selected<std::string>("task_branch"),
        .task_base_branch = row.get_opt<std::string>("task_base_branch"),
        .agent_name = row.get<std::string>("agent_name"),
        .agent_slug = row.get<std::string>("agent_slug"),
        .agent_persona = row.get_opt<std::string>("agent_persona"),
        .agent_addendum = row.get_opt<std::string>("agent_addendum"),
        .owner_user_id = row.get<Uuid>("owner_user_id"),
    };
}

Result<std::vector<RenewedLease>> heartbeat_leases_in(Session& s, const Uuid& runner_id,
                                                      const std::vector<Uuid>& leases) {
    std::vector<RenewedLease> out;
    if (leases.empty()) return out;
    // The expiry is the server's own clock, not the database's.
    Timestamp expires = core::now() + std::chrono::seconds(kLeaseSecs);
    auto rows = NUBO_TRY(s.query(heartbeat_sql(), runner_id, leases, expires));
    for (auto row : rows) out.push_back(RenewedLease::from_row(row));
    return out;
}

Result<std::optional<LeaseContext>> lease_for_mcp_in(Session& s, std::string_view token) {
    auto row = NUBO_TRY(s.query_opt(mcp_sql(), token_hash(token)));
    if (!row) return std::optional<LeaseContext>{};
    return std::optional<LeaseContext>(LeaseContext::from_row(*row));
}

Result<std::optional<LeaseContext>> lease_for_completion_in(Session& s, const Uuid& runner_id, const Uuid& lease_id) {
    auto row = NUBO_TRY(s.query_opt(completion_sql(), runner_id, lease_id));
    if (!row) return std::optional<LeaseContext>{};
    return std::optional<LeaseContext>(LeaseContext::from_row(*row));
}

Result<std::optional<LeaseContext>> lease_for_completion_by_id_in(Session& s, const Uuid& lease_id) {
    auto row = NUBO_TRY(s.query_opt(completion_sql(), std::optional<Uuid>{}, lease_id));
    if (!row) return std::optional<LeaseContext>{};
    return std::optional<LeaseContext>(LeaseContext::from_row(*row));
}

Result<std::optional<Uuid>> lock_finishing_lease_in(Session& s, const LeaseContext& lease) {
    auto row = NUBO_TRY(s.query_opt(lock_finishing_sql(), lease.lease_id, lease.runner_id, lease.run_id));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("id"));
}

Result<std::optional<LeaseContext>> late_lease_in(Session& s, const Uuid& lease_id, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(live_sql(), lease_id, runner_id));
    if (!row) return std::optional<LeaseContext>{};
    return std::optional<LeaseContext>(LeaseContext::from_row(*row));
}

Result<bool> hold_live_lease_in(Session& s, const LeaseContext& lease) {
    auto row = NUBO_TRY(s.query_opt(live_locked_sql(), lease.lease_id, lease.runner_id));
    return row.has_value() && row->get<Uuid>("run_id") == lease.run_id;
}

Result<std::optional<LeaseState>> lease_state_in(Session& s, const Uuid& lease_id, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(kLeaseState, lease_id, runner_id));
    if (!row) return std::optional<LeaseState>{};
    return std::optional<LeaseState>(LeaseState::from_row(*row));
}

Result<CompletionStart> begin_completion_in(Session& s, const Uuid& lease_id, const Uuid& runner_id,
                                            const std::vector<std::uint8_t>& hash, const nlohmann::json& payload) {
    if (NUBO_TRY(s.exec(begin_sql(), lease_id, runner_id, hash, payload)) == 1) return CompletionStart::claimed;
    auto held = NUBO_TRY(s.query_opt(kHeldCompletion, lease_id, runner_id));
    if (!held) return CompletionStart::mismatch;
    const auto status = held->get<std::string>("status");
    const auto stored = held->get_opt<std::vector<std::uint8_t>>("completion_hash");
    if (!stored || *stored != hash) return CompletionStart::mismatch;
    if (status == "completed") return CompletionStart::applied;
    if (status != "finishing") return CompletionStart::mismatch;
    const auto began = held->get_opt<Timestamp>("completion_processing_at");
    if (began && *began >= core::now() - std::chrono::seconds(kCompletionTakeOverSecs)) return CompletionStart::in_progress;
    if (NUBO_TRY(s.exec(kTakeOver, lease_id, runner_id, hash)) == 1) return CompletionStart::claimed;
    return CompletionStart::in_progress;
}

Result<std::optional<LeaseContext>> completion_lease_in(Session& s, const Uuid& lease_id, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(posted_sql(), lease_id, runner_id));
    if (!row) return std::optional<LeaseContext>{};
    return std::optional<LeaseContext>(LeaseContext::from_row(*row));
}

Result<std::optional<LeaseContext>> ended_lease_in(Session& s, const Uuid& lease_id, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(ended_sql(), lease_id, runner_id));
    if (!row) return std::optional<LeaseContext>{};
    return std::optional<LeaseContext>(LeaseContext::from_row(*row));
}

}  // namespace nubo::runners
