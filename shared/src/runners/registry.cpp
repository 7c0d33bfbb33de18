#include "shared/src/runners/registry.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <string>
#include <string_view>

namespace nubo::runners {

namespace {

using core::db::Session;

// The columns of a RunnerView with the status a listing reports: a stored "online" whose heartbeat
// is older than 75 seconds is "offline"; a device that never beat keeps what is stored.
constexpr std::string_view kReportedColumns = R"sql(
    w.id, w.name, w.platform,
    CASE WHEN w.status = 'online' AND w.last_seen_at < NOW() - INTERVAL '75 seconds' THEN 'offline'
         ELSE w.status END AS status,
    w.last_seen_at, w.owner_user_id, w.capabilities, w.created_at, w.shared)sql";

// The same with the status as stored.
constexpr std::string_view kStoredColumns =
    "w.id, w.name, w.platform, w.status, w.last_seen_at, w.owner_user_id, w.capabilities, w.created_at, w.shared";

const std::string& list_sql() {
    static const std::string sql = "SELECT " + std::string(kReportedColumns) +
                                   ", w.screen_access, w.app_control FROM world_runners w"
                                   " WHERE w.owner_user_id = $1 AND w.status <> 'revoked' ORDER BY w.created_at";
    return sql;
}

const std::string& get_live_sql() {
    static const std::string sql = "SELECT " + std::string(kReportedColumns) +
                                   ", w.screen_access, w.app_control FROM world_runners w"
                                   " WHERE w.id = $2 AND w.owner_user_id = $1 AND w.status <> 'revoked'";
    return sql;
}

const std::string& agent_runner_sql() {
    static const std::string sql = "SELECT " + std::string(kReportedColumns) +
                                   " FROM agent_profiles a JOIN world_runners w ON w.id = a.runner_id"
                                   " WHERE a.id = $1 AND a.owner_user_id = $2 AND w.owner_user_id = $2"
                                   " AND w.status <> 'revoked'";
    return sql;
}

const std::string& authenticate_sql() {
    static const std::string sql = "SELECT " + std::string(kStoredColumns) +
                                   " FROM world_runners w JOIN users u ON u.id = w.owner_user_id"
                                   " WHERE w.token_hash = $1 AND ($2::uuid IS NULL OR w.id = $2)"
                                   " AND w.status <> 'revoked' AND u.world_role IN ('write', 'admin')"
                                   " AND u.disabled_at IS NULL";
    return sql;
}

const std::string& register_sql() {
    static const std::string sql = "INSERT INTO world_runners AS w (owner_user_id, name, platform, token_hash)"
                                   " VALUES ($1, $2, $3, $4) RETURNING " +
                                   std::string(kStoredColumns);
    return sql;
}

constexpr std::string_view kRegisterLock =
    "SELECT pg_advisory_xact_lock(hashtext('world_runner_register'), hashtext($1::text))";

// The first statement of a change: it locks the row until commit, so a heartbeat of the same
// device waits and then sees the change (a paused device stays paused).
constexpr std::string_view kUpdate = R"sql(
    UPDATE world_runners
       SET name = COALESCE($3, name), status = COALESCE($4, status),
           screen_access = COALESCE($5, screen_access), app_control = COALESCE($6, app_control),
           updated_at = NOW()
     WHERE id = $2 AND owner_user_id = $1 AND status <> 'revoked'
    RETURNING id, name, platform, status, last_seen_at, owner_user_id, capabilities, created_at, shared,
              screen_access, app_control)sql";

constexpr std::string_view kLockOwn =
    "SELECT id FROM world_runners WHERE id = $2 AND owner_user_id = $1 AND status <> 'revoked' FOR UPDATE";

constexpr std::string_view kInUse = "SELECT EXISTS (SELECT 1 FROM agent_profiles WHERE runner_id = $1)";

constexpr std::string_view kRevoke =
    "UPDATE world_runners SET status = 'revoked', revoked_at = NOW(), updated_at = NOW() WHERE id = $1";

// The device's leases of running work end; their runs' ids come back.
constexpr std::string_view kCancelLeases = R"sql(
    UPDATE runner_leases l SET status = 'cancelled', finished_at = NOW()
      FROM session_runs r
     WHERE l.runner_id = $1 AND l.status IN ('active', 'finishing') AND r.id = l.run_id AND r.status = 'running'
    RETURNING l.run_id)sql";

constexpr std::string_view kFailLeasedRuns = R"sql(
    UPDATE session_runs SET status = 'failed', error = $2, finished_at = NOW()
     WHERE id = ANY($1) AND status = 'running' RETURNING id)sql";

// Every run running on the device, leased or not.
constexpr std::string_view kFailDeviceRuns = R"sql(
    UPDATE session_runs SET status = 'failed', error = $3, finished_at = NOW()
     WHERE status = 'running' AND (runner_id = $1 OR id = ANY($2)) RETURNING id)sql";

// The inbox items of runs this change failed go back to the inbox, or fail after their third
// attempt. A finished clarification hand-off linked to a run stays finished.
constexpr std::string_view kPutBackInbox = R"sql(
    UPDATE agent_inbox i
       SET status = CASE WHEN i.attempts >= 3 THEN 'failed' ELSE 'pending' END, error = $2
      FROM runner_run_inbox ri JOIN session_runs r ON r.id = ri.run_id
     WHERE ri.inbox_id = i.id AND ri.run_id = ANY($1) AND r.status = 'failed' AND r.error = $2
       AND NOT (i.status = 'done' AND i.payload ? 'clarification_continuation'))sql";

std::vector<Uuid> ids_of(const core::db::Rows& rows, std::string_view column) {
    std::vector<Uuid> out;
    for (auto row : rows) out.push_back(row.get<Uuid>(column));
    return out;
}

Result<void> put_back_inbox(Session& s, const std::vector<Uuid>& runs, std::string_view error) {
    if (runs.empty()) return {};
    NUBO_TRY(s.exec(kPutBackInbox, runs, error));
    return {};
}

constexpr std::string_view kHandoffNeeded = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_profiles a JOIN agent_sessions s ON s.agent_id = a.id
                    WHERE a.id = $1 AND a.runner_id IS NOT NULL AND s.role = 'main' AND s.status = 'active'
                      AND s.backend <> $2))sql";

}  // namespace

CreateRunner CreateRunner::read_json(core::json::Reader& r) {
    CreateRunner c;
    c.name = r.required<std::string>("name");
    if (auto platform = r.optional<std::string>("platform")) c.platform = std::move(*platform);
    return c;
}

UpdateRunner UpdateRunner::read_json(core::json::Reader& r) {
    UpdateRunner u;
    u.name = r.optional<std::string>("name");
    u.paused = r.optional<bool>("paused");
    u.screen_access = r.optional<bool>("screen_access");
    u.app_control = r.optional<bool>("app_control");
    return u;
}

void RunnerRegistration::write_json(core::json::ObjectWriter& w) const {
    w.field("runner", runner).field("token", token);
}

Result<std::vector<RunnerView>> list_runners_in(Session& s, const Uuid& owner) {
    auto rows = NUBO_TRY(s.query(list_sql(), owner));
    std::vector<RunnerView> out;
    for (const auto& row : rows) out.push_back(RunnerView::from_row(row));
    return out;
}

Result<std::optional<RunnerView>> get_live_in(Session& s, const Uuid& owner, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(get_live_sql(), owner, id));
    if (!row) return std::optional<RunnerView>{};
    return std::optional<RunnerView>(RunnerView::from_row(*row));
}

Result<RunnerView> register_runner_in(Session& s, const Uuid& owner, std::string_view name,
                                      std::string_view platform, const core::crypto::Bytes& token_hash) {
    auto clean_name = core::text::trimmed_within(name, kMaxRunnerName);
    if (!clean_name) return fail("runner name must be between 1 and 80 characters");
    auto clean_platform = core::text::trimmed_within(platform, kMaxPlatform);
    if (!clean_platform) return fail("runner platform must be between 1 and 40 characters");
    NUBO_TRY(s.exec(kRegisterLock, core::to_string(owner)));
    auto row = NUBO_TRY(s.query_one(register_sql(), owner, *clean_name, *clean_platform, token_hash));
    return RunnerView::from_row(row);
}

Result<RunnerChange> update_runner_in(Session& s, const Uuid& owner, const Uuid& id, const UpdateRunner& change) {
    std::optional<std::string> name;
    if (change.name) {
        auto trimmed = core::text::trim(*change.name);
        if (trimmed.empty()) return fail("runner name cannot be empty");
        if (core::text::count_code_points(trimmed) > kMaxRunnerName)
            return fail("runner name cannot exceed 80 characters");
        name = std::string(trimmed);
    }
    std::optional<std::string> status;
    if (change.paused) status = *change.paused ? "paused" : "offline";

    RunnerChange out;
    auto row = NUBO_TRY(s.query_opt(kUpdate, owner, id, name, status, change.screen_access, change.app_control));
    if (!row) return out;
    out.runner = RunnerView::from_row(*row);
    if (change.paused.value_or(false)) {
        auto leased = ids_of(NUBO_TRY(s.query(kCancelLeases, id)), "run_id");
        if (!leased.empty()) out.failed_runs = ids_of(NUBO_TRY(s.query(kFailLeasedRuns, leased, kRunnerPaused)), "id");
        NUBO_TRY(put_back_inbox(s, out.failed_runs, kRunnerPaused));
    }
    return out;
}

Result<Revocation> revoke_runner_in(Session& s, const Uuid& owner, const Uuid& id) {
    Revocation out;
    if (!NUBO_TRY(s.query_opt(kLockOwn, owner, id))) return out;
    if (NUBO_TRY(s.query_scalar<bool>(kInUse, id))) {
        out.outcome = Revocation::Outcome::in_use;
        return out;
    }
    NUBO_TRY(s.exec(kRevoke, id));
    auto leased = ids_of(NUBO_TRY(s.query(kCancelLeases, id)), "run_id");
    // Every run that was running here fails, also one whose lease had already lapsed: each is
    // settled by the caller, and its inbox items go back now.
    out.failed_runs = ids_of(NUBO_TRY(s.query(kFailDeviceRuns, id, leased, kRunnerRevoked)), "id");
    NUBO_TRY(put_back_inbox(s, out.failed_runs, kRunnerRevoked));
    out.outcome = Revocation::Outcome::revoked;
    return out;
}

Result<std::optional<RunnerView>> authenticate_in(Session& s, const std::optional<Uuid>& id,
                                                  const core::crypto::Bytes& token_hash) {
    auto row = NUBO_TRY(s.query_opt(authenticate_sql(), token_hash, id));
    if (!row) return std::optional<RunnerView>{};
    return std::optional<RunnerView>(RunnerView::from_row(*row));
}

Result<std::optional<RunnerView>> agent_runner_in(Session& s, const Uuid& agent, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(agent_runner_sql(), agent, user));
    if (!row) return std::optional<RunnerView>{};
    return std::optional<RunnerView>(RunnerView::from_row(*row));
}

Result<std::vector<RunnerView>> owner_macs_in(core::db::Session& s, const Uuid& owner) {
    auto devices = NUBO_TRY(list_runners_in(s, owner));
    std::erase_if(devices, [](const RunnerView& d) { return !is_mac(d); });
    return devices;
}

Result<std::optional<FolderDevice>> folder_device_in(core::db::Session& s, const Uuid& owner, const Uuid& folder) {
    for (auto& device : NUBO_TRY(owner_macs_in(s, owner))) {
        for (auto& shared : shared_folders(device.capabilities))
            if (shared.id == folder)
                return std::optional<FolderDevice>(FolderDevice{std::move(device), std::move(shared.name)});
    }
    return std::optional<FolderDevice>{};
}

Result<bool> backend_change_requires_handoff_in(core::db::Session& s, const Uuid& agent, std::string_view backend) {
    return s.query_scalar<bool>(kHandoffNeeded, agent, backend);
}

}  // namespace nubo::runners
