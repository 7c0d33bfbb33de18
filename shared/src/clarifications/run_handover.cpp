#include "shared/src/clarifications/run_handover.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <fmt/format.h>

#include <string>

namespace nubo::clarifications {

namespace {

constexpr std::string_view kRunsBelong = R"sql(
    SELECT EXISTS (
        SELECT 1 FROM session_runs a JOIN session_runs b ON b.id = $2
         WHERE a.id = $1 AND a.agent_id = b.agent_id AND a.task_id IS NOT DISTINCT FROM b.task_id
           AND (NOT $3 OR a.session_id = b.session_id))
)sql";

constexpr std::string_view kCopyLinks = R"sql(
    INSERT INTO runner_run_inbox (run_id, inbox_id)
    SELECT $2, l.inbox_id
      FROM runner_run_inbox l
      JOIN session_runs r ON r.id = l.run_id
      JOIN agent_inbox i ON i.id = l.inbox_id
     WHERE l.run_id = $1 AND i.agent_id = r.agent_id AND i.status = 'done'
       AND i.payload ? 'clarification_continuation'
    ON CONFLICT DO NOTHING
)sql";

constexpr std::string_view kMoveAnswers = R"sql(
    UPDATE agent_messages a SET run_id = $2
      FROM session_runs r
     WHERE r.id = $1 AND a.run_id = r.id AND a.agent_id = r.agent_id AND a.author_kind = 'user'
       AND a.meta ? 'answers'
       AND EXISTS (
           SELECT 1 FROM agent_messages c
            WHERE c.agent_id = r.agent_id AND c.id::text = a.meta->>'answers' AND c.author_kind <> 'user'
              AND c.meta->'clarification'->>'task_id' = r.task_id::text
              AND EXISTS (SELECT 1 FROM agent_sessions s
                           WHERE s.id::text = c.meta->'clarification'->>'session_id'
                             AND s.agent_id = r.agent_id AND s.task_id = r.task_id))
)sql";

constexpr std::string_view kQuestState = "SELECT status, assigned_agent_id FROM agent_tasks WHERE id = $1";

constexpr std::string_view kSavedAnswers = R"sql(
    SELECT id, agent_id, kind, event_seq, payload, status, attempts, created_at
      FROM agent_inbox
     WHERE agent_id = $1 AND kind IN ('task.assigned', 'message') AND status IN ('pending', 'processing')
       AND payload ? 'clarification_continuation'
       AND ((payload->'clarification_waiting_for'->>'task_id' = $2::text
             AND payload->'clarification_waiting_for'->>'session_id' = $3::text)
            OR (kind = 'task.assigned' AND payload->>'task_id' = $2::text
                AND NOT payload ? 'clarification_waiting_for'))
     ORDER BY id
       FOR UPDATE
)sql";

constexpr std::string_view kAppendToRun = R"sql(
    UPDATE session_runs SET prompt = prompt || $5
     WHERE id = $1 AND session_id = $2 AND agent_id = $3 AND task_id = $4 AND status = 'queued'
)sql";

constexpr std::string_view kFinish = R"sql(
    UPDATE agent_inbox SET status = 'done', error = $2, done_at = NOW()
     WHERE id = $1 AND status IN ('pending', 'processing') AND payload ? 'clarification_continuation'
)sql";

constexpr std::string_view kAnsweredWhileWaiting = "\n\n[clarification answered while this quest was waiting]\n";

}  // namespace

Result<void> transfer_clarification_resources_in(core::db::Session& s, const Uuid& source, const Uuid& successor,
                                                 bool same_session) {
    if (!NUBO_TRY(s.query_scalar<bool>(kRunsBelong, source, successor, same_session))) return {};
    NUBO_TRY(s.exec(kCopyLinks, source, successor));
    NUBO_TRY(s.exec(kMoveAnswers, source, successor));
    return {};
}

Result<void> finish_clarification_continuation_in(core::db::Session& s, std::int64_t item,
                                                  std::optional<std::string_view> error) {
    NUBO_TRY(s.exec(kFinish, item, error));
    return {};
}

Result<std::int64_t> adopt_saved_clarifications_in(core::db::Session& s, const Uuid& run, const Uuid& session,
                                                   const Uuid& agent, const Uuid& quest) {
    auto q = NUBO_TRY(s.query_opt(kQuestState, quest));
    if (!q) return 0;
    auto status = q->get<std::string>("status");
    auto assigned = q->get_opt<Uuid>("assigned_agent_id");
    std::int64_t adopted = 0;
    for (auto row : NUBO_TRY(s.query(kSavedAnswers, agent, quest, session))) {
        auto item = inbox::InboxItem::from_row(row);
        auto fits = NUBO_TRY(clarification_continuation_current_for_task_in(s, item, quest, status, assigned));
        if (fits == ContinuationCheck::Stale) {
            NUBO_TRY(finish_clarification_continuation_in(s, item.id, kQuestChanged));
            continue;
        }
        auto brief = clarification_continuation_brief(item);
        if (!brief) {
            NUBO_TRY(finish_clarification_continuation_in(s, item.id, kInvalidContinuation));
            continue;
        }
        auto addition = std::string(kAnsweredWhileWaiting) + *brief;
        // A run that has already started keeps its prompt, and the item waits for the next one.
        if (NUBO_TRY(s.exec(kAppendToRun, run, session, agent, quest, addition)) == 0) continue;
        NUBO_TRY(link_clarification_continuation_in(s, run, item));
        NUBO_TRY(finish_clarification_continuation_in(s, item.id, std::nullopt));
        ++adopted;
    }
    return adopted;
}

}  // namespace nubo::clarifications
