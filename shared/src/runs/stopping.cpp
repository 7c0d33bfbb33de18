#include "shared/src/runs/stopping.hpp"

#include "core/db/session.hpp"

#include <fmt/format.h>

namespace nubo::runs {

namespace {

constexpr std::string_view kLockQuest = R"sql(
    SELECT t.id FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
      JOIN agent_tasks t ON t.id = COALESCE(r.task_id, s.task_id)
     WHERE r.id = $1 FOR UPDATE OF t)sql";
constexpr std::string_view kLockSession = R"sql(
    SELECT s.id FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
     WHERE r.id = $1 FOR UPDATE OF s)sql";
constexpr std::string_view kCancel = R"sql(
    UPDATE session_runs SET status = 'cancelled', finished_at = NOW(), stop_requested_by = $2, error = $3
     WHERE id = $1 AND status = 'queued' AND kind <> 'turn')sql";
// The completed follow-up whose after-work waited on this one: nothing else of the session is
// queued or running, and nothing but cancelled runs came after it, here or in a child session.
constexpr std::string_view kHeldBack = R"sql(
    UPDATE session_runs w SET carries_on = (
        SELECT prior.id FROM session_runs prior
         WHERE prior.session_id = w.session_id AND prior.kind = 'followup' AND prior.status = 'completed'
           AND prior.finished_at >= w.created_at
           AND NOT EXISTS (SELECT 1 FROM session_runs o
                            WHERE o.session_id = w.session_id AND o.kind = 'followup'
                              AND o.status IN ('queued', 'running'))
           AND NOT EXISTS (SELECT 1 FROM session_runs o JOIN agent_sessions os ON os.id = o.session_id
                            WHERE (os.id = w.session_id OR os.parent_session_id = w.session_id)
                              AND o.status <> 'cancelled' AND o.created_at > prior.finished_at)
         ORDER BY prior.finished_at DESC LIMIT 1)
      FROM agent_sessions s
     WHERE w.id = $1 AND s.id = w.session_id AND w.kind = 'followup' AND w.started_at IS NULL
       AND s.role = 'task' AND s.status <> 'archived')sql";
constexpr std::string_view kNotify = "SELECT pg_notify($1, $2)";
constexpr std::string_view kRequestStop = R"sql(
    UPDATE session_runs SET stop_requested_by = $2 WHERE id = $1 AND status = 'running'
    RETURNING lease_id IS NOT NULL AS leased)sql";
constexpr std::string_view kFailStopped = R"sql(
    UPDATE session_runs SET status = 'failed', error = $2, finished_at = NOW()
     WHERE id = $1 AND status = 'running' AND lease_id IS NOT NULL)sql";
constexpr std::string_view kCancelLease = R"sql(
    UPDATE runner_leases SET status = 'cancelled', finished_at = NOW() WHERE run_id = $1 AND status = 'active')sql";

}  // namespace

std::string withdrawn_note(std::string_view by) {
    return fmt::format("Withdrawn by {} before it started. Do not restart this work unless they ask.", by);
}

Result<bool> withdraw_queued_in(core::db::Session& s, const Uuid& run, std::string_view by) {
    NUBO_TRY(s.query_opt(kLockQuest, run));
    if (!NUBO_TRY(s.query_opt(kLockSession, run))) return false;
    const std::string who(by);
    if (NUBO_TRY(s.exec(kCancel, run, who, withdrawn_note(by))) == 0) return false;
    NUBO_TRY(s.exec(kHeldBack, run));
    // Sent at the commit: the run loop learns of the run, then of the queue and the inbox.
    NUBO_TRY(s.exec(kNotify, "session_runs", core::to_string(run)));
    NUBO_TRY(s.exec(kNotify, "session_runs", ""));
    NUBO_TRY(s.exec(kNotify, "agent_inbox", ""));
    return true;
}

std::string stopped_note(std::string_view by) {
    return fmt::format("Stopped by {}. Do not restart this work unless they ask.", by);
}

Result<std::optional<bool>> request_stop_in(core::db::Session& s, const Uuid& run, std::string_view by) {
    auto row = NUBO_TRY(s.query_opt(kRequestStop, run, std::string(by)));
    if (!row) return std::optional<bool>{};
    const bool leased = row->get<bool>("leased");
    if (!leased) NUBO_TRY(s.exec(kNotify, "session_runs", core::to_string(run)));
    return std::optional<bool>(leased);
}

Result<bool> fail_stopped_in(core::db::Session& s, const Uuid& run, std::string_view by) {
    if (NUBO_TRY(s.exec(kFailStopped, run, stopped_note(by))) == 0) return false;
    NUBO_TRY(s.exec(kCancelLease, run));
    return true;
}

}  // namespace nubo::runs
