#include "shared/src/runners/upkeep.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "shared/src/runners/serving_sql.hpp"

namespace nubo::runners {

namespace {

using core::db::Session;

// Statements of the stale-lease pass. $1 and $2 are the graces of runner_away().
const std::string& timed_out_sql() {
    static const std::string sql = R"sql(
    UPDATE runner_leases l SET status = 'expired', finished_at = NOW()
      FROM session_runs r, world_runners w
     WHERE l.status = 'active' AND r.id = l.run_id AND r.status = 'running' AND r.timeout_secs IS NOT NULL
       AND r.started_at + r.timeout_secs * INTERVAL '1 second' <= NOW()
       AND w.id = l.runner_id AND NOT )sql" + runner_away() + R"sql(
    RETURNING l.run_id)sql";
    return sql;
}

// $3 and $4: the Mac and other devices' messages; $5 the message of a device seen since.
const std::string& lapsed_sql() {
    static const std::string sql = R"sql(
    UPDATE runner_leases l SET status = 'expired', finished_at = NOW()
      FROM world_runners w
     WHERE l.status = 'active' AND l.expires_at <= NOW() AND w.id = l.runner_id AND NOT )sql" +
                                   runner_away() + R"sql(
    RETURNING l.run_id,
              CASE WHEN w.last_seen_at IS NOT NULL AND w.last_seen_at >= l.expires_at THEN $5::text
                   WHEN w.platform = 'macos' THEN $3::text ELSE $4::text END AS reason)sql";
    return sql;
}

// $1: moved away, $2: authorization revoked.
const std::string& lost_rights_sql() {
    static const std::string sql = serving(R"sql(
    UPDATE runner_leases l SET status = 'cancelled', finished_at = NOW()
      FROM session_runs r, agent_profiles a, world_runners w, users u
     WHERE l.status IN ('active', 'finishing') AND r.id = l.run_id AND r.status = 'running'
       AND a.id = r.agent_id AND w.id = l.runner_id AND u.id = w.owner_user_id
       AND (w.status IN ('paused', 'revoked') OR u.world_role IS DISTINCT FROM 'write' AND u.world_role IS DISTINCT FROM 'admin'
            OR NOT __HOME__ OR NOT __SERVES__)
    RETURNING l.run_id,
              CASE WHEN w.status NOT IN ('paused', 'revoked') AND u.world_role IN ('write', 'admin') AND NOT __HOME__
                   THEN $1::text ELSE $2::text END AS reason)sql");
    return sql;
}

constexpr std::string_view kSettleInbox =
    "status = CASE WHEN i.attempts >= 3 THEN 'failed' ELSE 'pending' END";

constexpr std::string_view kTimeOutRuns = R"sql(
    UPDATE session_runs SET status = 'timed_out', error = $2, finished_at = NOW()
     WHERE id = ANY($1) AND status = 'running')sql";

const std::string& time_out_inbox_sql() {
    static const std::string sql = "UPDATE agent_inbox i SET " + std::string(kSettleInbox) +
                                   ", error = $2 FROM runner_run_inbox ri WHERE ri.inbox_id = i.id AND ri.run_id = ANY($1)";
    return sql;
}

constexpr std::string_view kFailRuns = R"sql(
    UPDATE session_runs r SET status = 'failed', error = v.reason, finished_at = NOW()
      FROM unnest($1::uuid[], $2::text[]) AS v(id, reason)
     WHERE r.id = v.id AND r.status = 'running')sql";

const std::string& fail_inbox_sql() {
    static const std::string sql = "UPDATE agent_inbox i SET " + std::string(kSettleInbox) +
                                   ", error = v.reason FROM runner_run_inbox ri, "
                                   "unnest($1::uuid[], $2::text[]) AS v(id, reason) "
                                   "WHERE ri.inbox_id = i.id AND ri.run_id = v.id";
    return sql;
}

// The oldest quiet stored completions, claimed for the next 120 s by whoever picks them.
constexpr std::string_view kClaimCompletions = R"sql(
    WITH picked AS (
        SELECT pending.id, pending.completion_processing_at AS was
          FROM runner_leases pending
          JOIN session_runs r ON r.id = pending.run_id
          JOIN world_runners w ON w.id = pending.runner_id
          JOIN users u ON u.id = w.owner_user_id
         WHERE pending.status = 'finishing' AND pending.completion_payload IS NOT NULL
           AND pending.completion_processing_at < NOW() - INTERVAL '120 seconds'
           AND (r.status IN ('completed', 'failed')
                OR (w.status NOT IN ('paused', 'revoked') AND u.world_role IN ('write', 'admin')))
         ORDER BY pending.completion_processing_at
         LIMIT $1
           FOR UPDATE OF pending SKIP LOCKED),
    claimed AS (
        UPDATE runner_leases l SET completion_processing_at = NOW()
          FROM picked WHERE l.id = picked.id
        RETURNING l.id, l.completion_payload::text AS payload, picked.was)
    SELECT id, payload FROM claimed ORDER BY was)sql";

constexpr std::string_view kFinishCompletion = R"sql(
    UPDATE runner_leases l SET status = 'completed', finished_at = NOW(), completion_payload = NULL
      FROM session_runs r, world_runners w, users u
     WHERE l.id = $1 AND l.runner_id = $2 AND l.status = 'finishing'
       AND r.id = l.run_id AND w.id = l.runner_id AND u.id = w.owner_user_id
       AND (r.status IN ('completed', 'failed') OR (r.status = 'queued' AND r.waiting_for IS NOT NULL)))sql";

// A run handed back for another try leaves its closed lease behind.
constexpr std::string_view kHandedBack = R"sql(
    SELECT EXISTS (SELECT 1 FROM runner_leases l JOIN session_runs r ON r.id = l.run_id
                    WHERE l.id = $1 AND l.status = 'completed'
                      AND r.status = 'queued' AND r.lease_id IS NULL AND r.claimed_by IS NULL))sql";

constexpr std::string_view kPendingMoves = "SELECT id FROM agent_profiles WHERE pending_move IS NOT NULL";

constexpr std::string_view kRealign = R"sql(
    SELECT a.id FROM agent_profiles a
     WHERE a.runner_id IS NOT NULL
       AND EXISTS (SELECT 1 FROM agent_sessions s
                    WHERE s.agent_id = a.id AND s.runner_id IS NULL AND s.cli_session_id IS NULL
                      AND s.status <> 'archived' AND s.role <> 'direct')
       AND world_hand_device_to_sessions(a.id) > 0)sql";

constexpr std::string_view kStalled = R"sql(
    SELECT a.id AS agent_id, w.name AS device
      FROM agent_profiles a JOIN world_runners w ON w.id = a.runner_id
     WHERE a.paused_reason IS NULL AND a.status IS DISTINCT FROM 'error'
       AND w.status IN ('online', 'offline')
       AND (w.last_seen_at IS NULL OR w.last_seen_at < NOW() - INTERVAL '5 minutes')
       AND (EXISTS (SELECT 1 FROM agent_inbox i
                     WHERE i.agent_id = a.id AND i.status = 'pending'
                       AND (i.retry_at IS NULL OR i.retry_at <= NOW())
                       AND i.created_at < NOW() - INTERVAL '5 minutes'
                       AND (i.payload->>'from_owner' = 'true' OR i.kind = 'task.assigned'))
            OR EXISTS (SELECT 1 FROM session_runs q
                        WHERE q.agent_id = a.id AND q.status = 'queued'
                          AND GREATEST(q.created_at, COALESCE(q.not_before, q.created_at))
                              < NOW() - INTERVAL '5 minutes'))
     ORDER BY a.id)sql";

std::vector<Uuid> ids(const core::db::Rows& rows, const char* column) {
    std::vector<Uuid> out;
    for (const auto& row : rows) out.push_back(row.get<Uuid>(column));
    return out;
}

// Fails the runs of lapsed and cancelled leases with their reasons, and hands their items back.
Result<void> fail_with_reasons_in(Session& s, const core::db::Rows& lapsed, const core::db::Rows& lost) {
    std::vector<Uuid> runs;
    std::vector<std::string> reasons;
    for (const auto* rows : {&lapsed, &lost}) {
        for (const auto& row : *rows) {
            runs.push_back(row.get<Uuid>("run_id"));
            reasons.push_back(row.get<std::string>("reason"));
        }
    }
    if (runs.empty()) return {};
    NUBO_TRY(s.exec(kFailRuns, runs, reasons));
    NUBO_TRY(s.exec(fail_inbox_sql(), runs, reasons));
    return {};
}

}  // namespace

Result<std::vector<Uuid>> expire_stale_in(Session& s) {
    auto timed_out = ids(NUBO_TRY(s.query(timed_out_sql(), kMacGraceSecs, kRunnerGraceSecs)), "run_id");
    auto lapsed = NUBO_TRY(s.query(lapsed_sql(), kMacGraceSecs, kRunnerGraceSecs, kMacAway, kRunnerAway, kLeaseExpired));
    if (!timed_out.empty()) {
        NUBO_TRY(s.exec(kTimeOutRuns, timed_out, kJobTimedOut));
        NUBO_TRY(s.exec(time_out_inbox_sql(), timed_out, kJobTimedOut));
    }
    auto lost = NUBO_TRY(s.query(lost_rights_sql(), kMovedAway, kAuthorizationRevoked));
    NUBO_TRY(fail_with_reasons_in(s, lapsed, lost));

    auto out = ids(lapsed, "run_id");
    for (const auto& id : ids(lost, "run_id")) out.push_back(id);
    out.insert(out.end(), timed_out.begin(), timed_out.end());
    return out;
}

Result<std::vector<PendingCompletion>> pending_completions_in(Session& s, std::int64_t limit) {
    auto rows = NUBO_TRY(s.query(kClaimCompletions, limit));
    std::vector<PendingCompletion> out;
    for (const auto& row : rows) {
        auto lease = NUBO_TRY(lease_for_completion_by_id_in(s, row.get<Uuid>("id")));
        if (!lease) continue;
        // Each payload is read on its own, so one that does not read holds back no other.
        Result<RunnerCompletion> completion = core::json::read<RunnerCompletion>(row.get<std::string>("payload"));
        out.push_back(PendingCompletion{std::move(*lease), std::move(completion)});
    }
    return out;
}

Result<bool> finish_completion_in(Session& s, const Uuid& lease_id, const Uuid& runner_id) {
    if (NUBO_TRY(s.exec(kFinishCompletion, lease_id, runner_id)) == 1) return true;
    return s.query_scalar<bool>(kHandedBack, lease_id);
}

Result<std::vector<Uuid>> agents_with_pending_move_in(Session& s) {
    return ids(NUBO_TRY(s.query(kPendingMoves)), "id");
}

Result<std::vector<Uuid>> realign_session_devices_in(Session& s) { return ids(NUBO_TRY(s.query(kRealign)), "id"); }

Result<std::vector<StalledAgent>> stalled_on_offline_device_in(Session& s) {
    auto rows = NUBO_TRY(s.query(kStalled));
    std::vector<StalledAgent> out;
    for (const auto& row : rows) out.push_back({row.get<Uuid>("agent_id"), row.get<std::string>("device")});
    return out;
}

std::string offline_device_detail(std::string_view device) {
    return "Work is waiting, but " + std::string(device) +
           " has been offline for over 5 minutes. Open Nubo on that device, or move this agent to another one.";
}

}  // namespace nubo::runners
