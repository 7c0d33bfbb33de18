#include "shared/src/quests/best_of_prework.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace nubo::quests {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kTitle = "SELECT title FROM agent_tasks WHERE id = $1";
constexpr std::string_view kFailQuest = R"sql(
    UPDATE agent_tasks SET status = 'failed', error_message = $2, updated_at = NOW()
     WHERE id = $1 AND status = 'in_progress'
)sql";
constexpr std::string_view kArchivePrework = R"sql(
    UPDATE agent_sessions
       SET status = 'archived', summary = $2,
           asked_by = jsonb_set(COALESCE(asked_by, '{}'::jsonb), '{best_of_prework}', '"failed"'),
           updated_at = NOW()
     WHERE id = $1
)sql";

constexpr std::string_view kLockQuest =
    "SELECT assigned_agent_id, status FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kLockPrework = R"sql(
    SELECT asked_by FROM agent_sessions
     WHERE id = $1 AND agent_id = $2 AND task_id = $3 AND role = 'task' AND status = 'active'
       FOR UPDATE
)sql";
// Saved answers are folded into the reminder's prompt when it is queued, so the reminder is the
// start of the prompt, not all of it.
constexpr std::string_view kRemindersSent =
    "SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND starts_with(prompt, $2)";

constexpr std::string_view kLockSessionRow = "SELECT id FROM agent_sessions WHERE id = $1 FOR UPDATE";

struct Required {
    bool took_over = false;
    std::vector<Uuid> recheck{};
};

Result<Required> require_best_of_prework_in(Session& s, const Uuid& agent, const Uuid& quest_id, const Uuid& session,
                                            const Uuid& run) {
    auto quest = NUBO_TRY(s.query_opt(kLockQuest, quest_id));
    if (!quest || quest->get<std::optional<Uuid>>("assigned_agent_id") != agent ||
        quest->get<std::string>("status") != "in_progress")
        return Required{};
    auto row = NUBO_TRY(s.query_opt(kLockPrework, session, agent, quest_id));
    if (!row) return Required{};
    auto asked_by = row->get<std::optional<json>>("asked_by");
    if (!is_best_of_prework(asked_by)) return Required{};
    auto attempts = asked_by->find("attempts");
    if (attempts == asked_by->end() || !attempts->is_number_integer() || attempts->get<std::int64_t>() <= 1)
        return Required{};
    if (NUBO_TRY(newer_run_in(s, session, run))) return Required{};

    if (NUBO_TRY(s.query_scalar<std::int64_t>(kRemindersSent, session, prework::kBestOfPreworkIncomplete)) == 0) {
        NUBO_TRY(
            queue_plan_run_in(s, session, agent, quest_id, prework::kBestOfPreworkIncomplete, kPreparingAttempts, run));
        return Required{.took_over = true};
    }
    auto recheck =
        NUBO_TRY(settle_best_of_prework_failure_in(s, prework::kBestOfPreworkFailed, agent, quest_id, session));
    return Required{.took_over = true, .recheck = std::move(recheck)};
}

}  // namespace

Result<std::vector<Uuid>> settle_best_of_prework_failure_in(Session& s, std::string_view reason, const Uuid& agent,
                                                            const Uuid& quest, const Uuid& session) {
    auto title = NUBO_TRY(s.query_scalar<std::string>(kTitle, quest));
    if (NUBO_TRY(s.exec(kFailQuest, quest, reason)) == 0) return std::vector<Uuid>{};
    auto recheck = NUBO_TRY(settle_task_closure_in(s, quest, kQuestFailedNote));
    NUBO_TRY(s.exec(kArchivePrework, session, reason));
    events::NewEvent event("task.finished");
    event.agent_id = agent;
    event.session_id = session;
    event.task_id = quest;
    event.payload = {{"task_id", core::to_string(quest)},
                     {"session_id", core::to_string(session)},
                     {"title", title},
                     {"status", "failed"},
                     {"error", reason}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return recheck;
}

core::Task<Result<bool>> require_best_of_prework(const world::WorldStore& store, Uuid agent, Uuid quest, Uuid session,
                                                 Uuid run) {
    auto required = co_await store.transact(require_best_of_prework_in, agent, quest, session, run);
    if (!required) co_return std::unexpected(std::move(required).error());
    // The quest has failed whatever happens here: a failure only leaves an agent "waiting".
    if (!required->recheck.empty())
        (void)co_await clarifications::clear_clarification_waiting(store, std::move(required->recheck));
    co_return required->took_over;
}

Result<bool> finish_owned_prework_in(Session& s, const Uuid& session, const Uuid& run) {
    NUBO_TRY(s.query_opt(kLockSessionRow, session));
    if (!NUBO_TRY(owns_single_prework_in(s, session, run))) return false;
    NUBO_TRY(finish_single_prework_in(s, session));
    return true;
}

}  // namespace nubo::quests
