#include "shared/src/quests/quest_failure.hpp"

#include "core/db/session.hpp"
#include "shared/src/quests/quest_closure.hpp"

#include <string>

namespace nubo::quests {

namespace {

// Work of the quest created after the failing run, leaving out the follow-ups still queued in
// the failing run's own session (they fail with it). $1 the quest, $2 the failing run.
constexpr std::string_view kNewerWorkCondition = R"sql(
    EXISTS (SELECT 1 FROM session_runs failing JOIN session_runs later
                ON later.created_at > failing.created_at AND later.id <> failing.id
             WHERE failing.id = $2 AND later.kind IN ('task', 'followup', 'review', 'publish')
               AND (later.task_id = $1 OR later.session_id IN (SELECT id FROM agent_sessions WHERE task_id = $1))
               AND NOT (later.kind = 'followup' AND later.status = 'queued' AND later.session_id = failing.session_id)))sql";

const std::string kStale = std::string(R"sql(
    SELECT CASE
        WHEN t.status IN ('cancelled', 'todo') OR )sql") + std::string(kNewerWorkCondition) + R"sql( THEN true
        WHEN t.status <> 'done' THEN false
        ELSE EXISTS (SELECT 1 FROM world_events e, session_runs r
                      WHERE r.id = $2 AND e.task_id = t.id AND e.created_at >= r.created_at
                        AND ((e.type = 'task.merged' AND e.payload->>'pr_url' = t.pr_url)
                          OR (e.type = 'task.finished' AND e.payload->>'status' = 'done')
                          OR (e.type = 'task.changed' AND e.payload->>'status' = 'done'
                              AND e.payload->>'changed' IN ('status', 'created'))))
    END AS stale
      FROM agent_tasks t WHERE t.id = $1)sql";
const std::string kNewerWork = "SELECT " + std::string(kNewerWorkCondition);

constexpr std::string_view kLockQuest = "SELECT status FROM agent_tasks WHERE id = $1 FOR UPDATE";
constexpr std::string_view kLockTaskSession = R"sql(
    SELECT id FROM agent_sessions WHERE id = $1 AND task_id = $2 AND role = 'task' AND status <> 'archived'
       FOR UPDATE)sql";
constexpr std::string_view kFailQuest =
    "UPDATE agent_tasks SET status = 'failed', error_message = $2 WHERE id = $1 AND status NOT IN ('done', 'cancelled')";
constexpr std::string_view kFailSession = R"sql(
    UPDATE agent_sessions SET status = 'failed', summary = $2, updated_at = NOW()
     WHERE id = $1 AND status <> 'archived')sql";
constexpr std::string_view kFailFollowups = R"sql(
    UPDATE session_runs SET status = 'failed', error = $2, finished_at = NOW()
     WHERE session_id = $1 AND kind = 'followup' AND status = 'queued')sql";

}  // namespace

Result<bool> task_failure_is_stale_in(core::db::Session& s, const Uuid& quest, const Uuid& run) {
    auto row = NUBO_TRY(s.query_opt(kStale, quest, run));
    return row && row->get<bool>("stale");
}

Result<QuestFailed> fail_task_session_in(core::db::Session& s, const Uuid& quest, const Uuid& session,
                                         const Uuid& run, std::string_view error) {
    auto status = NUBO_TRY(s.query_opt(kLockQuest, quest));
    if (!status) return QuestFailed{};
    auto current = status->get<std::string>("status");
    if (current == "cancelled" || current == "done" || current == "todo") return QuestFailed{};
    if (NUBO_TRY(s.query_scalar<bool>(kNewerWork, quest, run))) return QuestFailed{};
    if (!NUBO_TRY(s.query_opt(kLockTaskSession, session, quest))) return QuestFailed{};
    const std::string text(error);
    NUBO_TRY(s.exec(kFailQuest, quest, text));
    NUBO_TRY(s.exec(kFailSession, session, text));
    NUBO_TRY(fail_queued_followups_in(s, session, error));
    auto agents = NUBO_TRY(settle_task_closure_in(s, quest, kQuestFailedNote));
    return QuestFailed{true, std::move(agents)};
}

Result<void> fail_queued_followups_in(core::db::Session& s, const Uuid& session, std::string_view error) {
    NUBO_TRY(s.exec(kFailFollowups, session, std::string(error)));
    return {};
}

}  // namespace nubo::quests
