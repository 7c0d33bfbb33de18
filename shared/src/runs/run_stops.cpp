#include "shared/src/runs/run_stops.hpp"

#include "core/db/session.hpp"

#include <fmt/format.h>

namespace nubo::runs {

namespace {

constexpr std::string_view kRequestStop = R"sql(
    UPDATE session_runs SET stop_requested_by = $2 WHERE id = $1 AND status = 'running'
    RETURNING lease_id IS NOT NULL AS leased)sql";
constexpr std::string_view kWakeRuns = "SELECT pg_notify('session_runs', $1::text)";
constexpr std::string_view kFailLeased = R"sql(
    UPDATE session_runs SET status = 'failed', error = $2, finished_at = NOW()
     WHERE id = $1 AND status = 'running' AND lease_id IS NOT NULL)sql";
constexpr std::string_view kCancelLeases = R"sql(
    UPDATE runner_leases SET status = 'cancelled', finished_at = NOW() WHERE run_id = $1 AND status = 'active')sql";

constexpr std::string_view kLockRunQuest = R"sql(
    SELECT t.id FROM session_runs r LEFT JOIN agent_sessions s ON s.id = r.session_id
      JOIN agent_tasks t ON t.id = COALESCE(r.task_id, s.task_id)
     WHERE r.id = $1 FOR UPDATE OF t)sql";
constexpr std::string_view kLockRunSession = R"sql(
    SELECT s.id FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id WHERE r.id = $1 FOR UPDATE OF s)sql";
constexpr std::string_view kWithdraw = R"sql(
    UPDATE session_runs SET status = 'cancelled', finished_at = NOW(), stop_requested_by = $2, error = $3
     WHERE id = $1 AND status = 'queued' AND kind <> 'turn')sql";
// The completed follow-up whose settling the withdrawn one held back: it finished after the
// withdrawn one was queued, no follow-up of the session is waiting or running any more, and
// nothing but cancelled runs started in the session or its child sessions since; the latest.
constexpr std::string_view kHeldBack = R"sql(
    UPDATE session_runs w SET carries_on = (
        SELECT prior.id FROM session_runs prior JOIN agent_sessions s ON s.id = w.session_id
         WHERE w.kind = 'followup' AND w.started_at IS NULL AND s.role = 'task' AND s.status <> 'archived'
           AND prior.session_id = w.session_id AND prior.kind = 'followup' AND prior.status = 'completed'
           AND prior.finished_at >= w.created_at
           AND NOT EXISTS (SELECT 1 FROM session_runs f WHERE f.session_id = w.session_id AND f.kind = 'followup'
                                                          AND f.status IN ('queued', 'running'))
           AND NOT EXISTS (SELECT 1 FROM session_runs o
                            WHERE o.id <> prior.id AND o.status <> 'cancelled' AND o.created_at > prior.finished_at
                              AND (o.session_id = w.session_id
                                   OR o.session_id IN (SELECT c.id FROM agent_sessions c WHERE c.parent_session_id = w.session_id)))
         ORDER BY prior.finished_at DESC LIMIT 1)
     WHERE w.id = $1)sql";
constexpr std::string_view kWakeWithdrawn =
    "SELECT pg_notify('session_runs', $1::text), pg_notify('session_runs', ''), pg_notify('agent_inbox', '')";

}  // namespace

std::string withdrawn_note(std::string_view by) {
    return fmt::format("Withdrawn by {} before it started. Do not restart this work unless they ask.", by);
}

Result<bool> withdraw_queued_in(core::db::Session& s, const Uuid& run, std::string_view by) {
    NUBO_TRY(s.query_opt(kLockRunQuest, run));
    if (!NUBO_TRY(s.query_opt(kLockRunSession, run))) return false;
    if (NUBO_TRY(s.exec(kWithdraw, run, by, withdrawn_note(by))) != 1) return false;
    NUBO_TRY(s.exec(kHeldBack, run));
    NUBO_TRY(s.exec(kWakeWithdrawn, run));
    return true;
}

std::string stop_note(std::string_view by) {
    return fmt::format("Stopped by {}. Do not restart this work unless they ask.", by);
}

Result<std::optional<bool>> request_stop_in(core::db::Session& s, const Uuid& run, std::string_view by) {
    auto row = NUBO_TRY(s.query_opt(kRequestStop, run, by));
    if (!row) return std::optional<bool>{};
    NUBO_TRY(s.exec(kWakeRuns, run));
    return std::optional<bool>(row->get<bool>("leased"));
}

Result<bool> stop_runner_run_in(core::db::Session& s, const Uuid& run, std::string_view error) {
    if (NUBO_TRY(s.exec(kFailLeased, run, error)) != 1) return false;
    NUBO_TRY(s.exec(kCancelLeases, run));
    return true;
}

}  // namespace nubo::runs
