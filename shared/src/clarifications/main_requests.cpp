#include "shared/src/clarifications/main_requests.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::clarifications {

namespace {

constexpr std::string_view kSetWaiting = R"sql(
    UPDATE agent_profiles SET status = 'waiting', status_detail = $2, updated_at = NOW()
     WHERE id = $1 AND (status <> 'waiting' OR status_detail IS DISTINCT FROM $2)
    RETURNING id
)sql";

// Still waiting only while a session clarifies or an "ask" notification is uncleared.
constexpr std::string_view kClearWaiting = R"sql(
    UPDATE agent_profiles p SET status = 'idle', status_detail = NULL, updated_at = NOW()
     WHERE p.id = $1 AND p.status = 'waiting'
       AND NOT EXISTS (SELECT 1 FROM agent_sessions s
                        WHERE s.agent_id = p.id AND s.status <> 'archived' AND s.plan_state = 'clarifying')
       AND NOT EXISTS (SELECT 1 FROM world_notifications n
                        WHERE n.agent_id = p.id AND n.kind = 'ask' AND n.cleared_at IS NULL)
    RETURNING p.id
)sql";

// A pending continuation of the quest hides its clarifications, unless it is parked for this
// very round of the card's own session.
constexpr std::string_view kQuestClarification = R"sql(
    SELECT m.*
      FROM agent_messages m
      JOIN agent_profiles a ON a.id = m.agent_id
      JOIN agent_tasks t ON t.id = $1 AND t.assigned_agent_id = m.agent_id
      LEFT JOIN agent_sessions s ON s.id::text = m.meta->'clarification'->>'session_id' AND s.agent_id = m.agent_id
                                AND s.task_id = $1 AND s.status <> 'archived'
     WHERE m.agent_id = $2 AND m.author_kind <> 'user' AND a.owner_user_id = $3
       AND COALESCE(world_safe_uuid(m.meta->>'thread_user_id'),
                    CASE WHEN m.author_kind = 'user' THEN m.author_user_id END,
                    (SELECT o.owner_user_id FROM agent_profiles o WHERE o.id = m.agent_id)) = $3
       AND COALESCE(m.meta->'clarification'->>'task_id', m.meta->'clarify_request'->>'task_id') = $1::text
       AND NOT EXISTS (SELECT 1 FROM agent_messages r
                        WHERE r.agent_id = m.agent_id AND r.meta->>'answers' = m.id::text)
       AND NOT EXISTS (SELECT 1 FROM agent_inbox i
                        WHERE i.agent_id = m.agent_id AND i.kind = 'task.assigned'
                          AND i.status IN ('pending', 'processing') AND i.payload->>'task_id' = $1::text
                          AND i.payload ? 'clarification_continuation'
                          AND NOT (i.payload->'clarification_waiting_for'->>'prerequisite' IS NOT DISTINCT FROM 'clarification'
                                   AND (s.id IS NULL
                                        OR i.payload->'clarification_waiting_for'->>'session_id' IS NOT DISTINCT FROM s.id::text)))
       AND ((m.meta ? 'clarification' AND s.plan_state = 'clarifying' AND t.status IN ('in_progress', 'failed'))
            OR (m.meta ? 'clarify_request'
                AND (t.status IN ('todo', 'planning', 'in_progress')
                     OR (m.meta->'clarify_request'->>'resume' = 'true' AND t.status <> 'cancelled'))))
     ORDER BY (m.meta ? 'clarification') DESC, m.created_at DESC, m.id DESC
     LIMIT 1
)sql";

events::NewEvent status_event(const Uuid& agent, nlohmann::json detail, std::string_view status) {
    auto event = events::NewEvent::make("agent.status");
    event.agent_id = agent;
    event.payload = {{"status", status}, {"detail", std::move(detail)}};
    return event;
}

}  // namespace

Result<messages::AgentMessage> insert_main_clarification_in(core::db::Session& s, const MainClarification& request) {
    std::optional<Uuid> context;
    if (request.message.meta.is_object()) {
        if (auto it = request.message.meta.find("clarify_request"); it != request.message.meta.end())
            context = main_clarification_context_task(*it);
    }
    auto message = NUBO_TRY(messages::insert_reply_in(s, request.message, request.reply_to));
    auto id = core::to_string(message.id);
    auto created = events::NewEvent::make("message.created");
    created.payload = {{"message_id", id},
                       {"author", request.agent_name},
                       {"author_kind", "agent"},
                       {"body", message.body},
                       {"ask", true}};
    auto attention = events::NewEvent::make("attention.requested");
    attention.payload = {{"text", message.body},
                         {"agent", request.agent_name},
                         {"message_id", id},
                         {"choices", request.choices},
                         {"clarification", true}};
    for (auto* event : {&created, &attention}) {
        event->agent_id = request.agent_id;
        event->task_id = request.task_id ? request.task_id : context;
        event->session_id = request.session_id;
        event->run_id = request.run_id;
        NUBO_TRY(events::emit_in(s, *event, std::nullopt));
    }
    if (NUBO_TRY(s.query_opt(kSetWaiting, request.agent_id, kWaitingForAnswers)))
        NUBO_TRY(events::emit_in(s, status_event(request.agent_id, kWaitingForAnswers, "waiting"), std::nullopt));
    return message;
}

Result<bool> clear_agent_waiting_in(core::db::Session& s, const Uuid& agent) {
    if (!NUBO_TRY(s.query_opt(kClearWaiting, agent))) return false;
    NUBO_TRY(events::emit_in(s, status_event(agent, nullptr, "idle"), std::nullopt));
    return true;
}

core::Task<Result<void>> clear_clarification_waiting(const world::WorldStore& store, std::vector<Uuid> agents) {
    for (const auto& agent : agents) {
        auto cleared = co_await store.transact(clear_agent_waiting_in, agent);
        if (!cleared) co_return std::unexpected(std::move(cleared).error());
    }
    co_return Result<void>{};
}

Result<std::optional<messages::AgentMessage>> quest_clarification_with_in(core::db::Session& s, const Uuid& quest,
                                                                          const Uuid& agent, const Uuid& owner) {
    auto row = NUBO_TRY(s.query_opt(kQuestClarification, quest, agent, owner));
    if (!row) return std::optional<messages::AgentMessage>{};
    return messages::AgentMessage::from_row(*row);
}

}  // namespace nubo::clarifications
