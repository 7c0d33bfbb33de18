#include "shared/src/runners/completion_apply.hpp"

#include "core/db/session.hpp"

namespace nubo::runners {

namespace {

using core::db::Session;

constexpr std::string_view kHasOutput = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_run_events WHERE run_id = $1 AND kind IN ('text', 'tool')
                   AND body NOT LIKE 'Session started: %'))sql";
constexpr std::string_view kQuestOver = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_runs r JOIN agent_tasks t ON t.id = r.task_id
                   WHERE r.id = $1 AND t.status IN ('cancelled', 'done')))sql";
constexpr std::string_view kLockRunWaiting = "SELECT waiting_for IS NOT NULL AS waiting FROM session_runs WHERE id = $1 FOR UPDATE";
constexpr std::string_view kRequeueForSpace = R"sql(
    UPDATE session_runs SET status = 'queued', waiting_for = 'disk', claimed_by = NULL, started_at = NULL,
           heartbeat_at = NULL, lease_expires_at = NULL, lease_id = NULL, error = NULL,
           not_before = NOW() + INTERVAL '60 seconds'
     WHERE id = $1 AND status = 'running' AND lease_id IS NOT DISTINCT FROM $2
    RETURNING session_id, agent_id, task_id, kind)sql";
constexpr std::string_view kCloseLease = R"sql(
    UPDATE runner_leases SET status = 'completed', finished_at = NOW(), completion_payload = NULL
     WHERE id = $1 AND status = 'finishing')sql";

constexpr std::string_view kFailRun = R"sql(
    UPDATE session_runs SET status = 'failed', error = $3, finished_at = NOW()
     WHERE id = $1 AND status = 'running' AND lease_id = $2)sql";
constexpr std::string_view kFailedSession = R"sql(
    UPDATE agent_sessions SET cli_session_id = COALESCE($2, cli_session_id), updated_at = NOW() WHERE id = $1)sql";
constexpr std::string_view kRunStatus = "SELECT status FROM session_runs WHERE id = $1";

constexpr std::string_view kLockRunning =
    "SELECT (status = 'running' AND lease_id IS NOT DISTINCT FROM $2) AS mine FROM session_runs WHERE id = $1 FOR UPDATE";
constexpr std::string_view kCompleteRun = R"sql(
    UPDATE session_runs SET status = 'completed', output = $2, error = NULL, cost_usd = $3, input_tokens = $4,
           cached_input_tokens = $5, output_tokens = $6, finished_at = NOW()
     WHERE id = $1)sql";
constexpr std::string_view kCompletedSession = R"sql(
    UPDATE agent_sessions SET cli_session_id = COALESCE($2, cli_session_id),
           summary = CASE WHEN role = 'main' AND $2::text IS NOT NULL THEN NULL ELSE summary END,
           context_tokens = COALESCE($3, context_tokens), updated_at = NOW()
     WHERE id = $1)sql";

std::int64_t count(std::uint64_t n) { return static_cast<std::int64_t>(n); }

// Whether the run, still running under the lease, was put back to wait for disk space.
Result<bool> requeue_run_for_space_in(Session& s, const Uuid& run_id, const Uuid& lease_id) {
    if (NUBO_TRY(s.query_scalar<bool>(kHasOutput, run_id)) || NUBO_TRY(s.query_scalar<bool>(kQuestOver, run_id)))
        return false;
    auto locked = NUBO_TRY(s.query_opt(kLockRunWaiting, run_id));
    if (!locked) return false;
    const bool waiting = locked->get<bool>("waiting");
    auto row = NUBO_TRY(s.query_opt(kRequeueForSpace, run_id, lease_id));
    if (!row) return false;
    if (!waiting)
        NUBO_TRY(run_recording::emit_waiting_in(s, row->get<Uuid>("agent_id"), row->get<Uuid>("session_id"), run_id,
                                                row->get_opt<Uuid>("task_id"), row->get<std::string>("kind"), true));
    return true;
}

Result<Applied> already_if(Session& s, const Uuid& run_id, std::string_view settled) {
    auto status = NUBO_TRY(s.query_opt(kRunStatus, run_id));
    if (status && status->get<std::string>("status") == settled) return Applied::already;
    return Applied::not_applied;
}

}  // namespace

Result<bool> requeue_for_space_in(Session& s, const LeaseContext& lease) {
    if (!NUBO_TRY(lock_finishing_lease_in(s, lease))) return false;
    if (!NUBO_TRY(requeue_run_for_space_in(s, lease.run_id, lease.lease_id))) return false;
    NUBO_TRY(s.exec(kCloseLease, lease.lease_id));
    return true;
}

Result<Applied> apply_failure_in(Session& s, const LeaseContext& lease, const std::string& message,
                                 const std::optional<std::string>& cli_session) {
    if (!NUBO_TRY(lock_finishing_lease_in(s, lease))) return Applied::not_applied;
    if (NUBO_TRY(s.exec(kFailRun, lease.run_id, lease.lease_id, message)) != 1)
        return already_if(s, lease.run_id, "failed");
    NUBO_TRY(s.exec(kFailedSession, lease.session_id, cli_session));
    return Applied::applied;
}

Result<Applied> apply_success_in(Session& s, const LeaseContext& lease, const std::string& output,
                                 const std::optional<std::string>& cli_session,
                                 const std::optional<std::int64_t>& context_tokens,
                                 const std::optional<run_recording::ReportedUsage>& spend) {
    if (!NUBO_TRY(lock_finishing_lease_in(s, lease))) return Applied::not_applied;
    auto running = NUBO_TRY(s.query_opt(kLockRunning, lease.run_id, lease.lease_id));
    if (!running || !running->get<bool>("mine")) return already_if(s, lease.run_id, "completed");
    run_recording::Billed billed;
    if (spend) billed = NUBO_TRY(run_recording::bill_session_in(s, lease.session_id, *spend)).value_or(billed);
    NUBO_TRY(s.exec(kCompleteRun, lease.run_id, output, billed.cost_usd, count(billed.input_tokens),
                    count(billed.cached_input_tokens), count(billed.output_tokens)));
    NUBO_TRY(s.exec(kCompletedSession, lease.session_id, cli_session, context_tokens));
    return Applied::applied;
}

}  // namespace nubo::runners
