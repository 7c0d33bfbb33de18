#include "shared/src/quests/quest_closure.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/runs/runs.hpp"

#include <string_view>

namespace nubo::quests {

namespace {

constexpr std::string_view kReopenQuest = R"sql(
    UPDATE agent_tasks SET status = 'in_progress', error_message = NULL WHERE id = $1 AND status = 'failed')sql";

constexpr std::string_view kRetireContinuations = R"sql(
    UPDATE agent_inbox SET status = 'done', error = $3, done_at = NOW()
     WHERE kind IN ('task.assigned', 'message') AND status IN ('pending', 'processing')
       AND payload ? 'clarification_continuation'
       AND (payload->>'task_id' = $1::text OR payload->'clarification_waiting_for'->>'task_id' = $1::text)
       AND ($2::uuid IS NULL OR agent_id = $2)
    RETURNING agent_id
)sql";

// The quest and the ancestors the parent-completion trigger closed in this very transaction
// (their completed_at is the transaction's NOW()).
constexpr std::string_view kClosedChain = R"sql(
    WITH RECURSIVE chain(id, parent_task_id, depth) AS (
        SELECT id, parent_task_id, 0 FROM agent_tasks WHERE id = $1
        UNION
        SELECT t.id, t.parent_task_id, c.depth + 1
          FROM agent_tasks t JOIN chain c ON t.id = c.parent_task_id
         WHERE t.status = 'done' AND t.completed_at = NOW())
    SELECT id, depth FROM chain ORDER BY depth
)sql";

constexpr std::string_view kArchiveSessions = R"sql(
    UPDATE agent_sessions SET status = 'archived', updated_at = NOW()
     WHERE task_id = $1 AND role IN ('task', 'review') AND status <> 'archived')sql";

constexpr std::string_view kSkipMilestones = R"sql(
    UPDATE task_milestones SET status = 'skipped', detail = 'Quest closed', next_check_at = NULL, updated_at = NOW()
     WHERE task_id = $1 AND status IN ('pending', 'active'))sql";

constexpr std::string_view kPutAwayNotices = R"sql(
    UPDATE agent_inbox SET status = 'done'
     WHERE status = 'pending' AND kind = 'task.assigned' AND payload->>'task_id' = $1::text)sql";

constexpr std::string_view kAllPartsFinished = "All quest parts finished";

}  // namespace

Result<std::vector<Uuid>> retire_task_continuations_in(core::db::Session& s, const Uuid& quest,
                                                       const std::optional<Uuid>& agent, std::string_view error) {
    auto rows = NUBO_TRY(s.query(kRetireContinuations, quest, agent, error));
    std::vector<Uuid> out;
    for (auto row : rows) out.push_back(row.get<Uuid>("agent_id"));
    return out;
}

Result<std::vector<Uuid>> settle_task_closure_in(core::db::Session& s, const Uuid& quest, std::string_view note,
                                                 const std::optional<Uuid>& agent) {
    std::vector<Uuid> chain;
    if (agent) {
        chain.push_back(quest);
    } else {
        auto rows = NUBO_TRY(s.query(kClosedChain, quest));
        for (auto row : rows) chain.push_back(row.get<Uuid>("id"));
    }
    std::vector<Uuid> agents;
    for (const auto& id : chain) {
        auto text = id == quest ? note : kAllPartsFinished;
        auto settled = NUBO_TRY(clarifications::settle_task_clarifications_in(s, id, agent, std::nullopt, std::nullopt, text));
        agents.insert(agents.end(), settled.begin(), settled.end());
        auto retired = NUBO_TRY(retire_task_continuations_in(s, id, agent, text));
        agents.insert(agents.end(), retired.begin(), retired.end());
    }
    clarifications::sort_unique(agents);
    return agents;
}

Result<TaskCleanup> clean_up_task_in(core::db::Session& s, std::string_view note, const Uuid& quest) {
    TaskCleanup out;
    auto halted = NUBO_TRY(runs::halt_task_runs_in(s, quest, note));
    out.cancelled_runs = halted.cancelled;
    out.runs_to_stop = std::move(halted.running);
    out.archived_sessions = NUBO_TRY(s.exec(kArchiveSessions, quest));
    out.agents_to_recheck = NUBO_TRY(settle_task_closure_in(s, quest, note));
    NUBO_TRY(s.exec(kSkipMilestones, quest));
    NUBO_TRY(s.exec(kPutAwayNotices, quest));
    return out;
}

Result<bool> reopen_quest_in(core::db::Session& s, const std::optional<Uuid>& quest) {
    if (!quest) return false;
    auto changed = NUBO_TRY(s.exec(kReopenQuest, *quest));
    return changed == 1;
}

}  // namespace nubo::quests
