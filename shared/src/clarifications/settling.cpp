#include "shared/src/clarifications/settling.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"

#include <algorithm>
#include <string>

namespace nubo::clarifications {

namespace {

constexpr std::string_view kInsertAnswer = R"sql(
    INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, meta)
    VALUES ($1, 'user', $2, $3, jsonb_build_object('answers', $4::text, 'auto', true))
    RETURNING id
)sql";

// A quest card counts only while its session still clarifies this quest; a main-chat request
// about the quest counts whatever the session does.
constexpr std::string_view kOpenTaskCards = R"sql(
    SELECT m.id AS card_id,
           CASE WHEN m.meta ? 'clarification' THEN s.id ELSE m.session_id END AS session_id,
           m.agent_id, p.owner_user_id AS owner_id
      FROM agent_messages m
      JOIN agent_profiles p ON p.id = m.agent_id AND p.owner_user_id IS NOT NULL
      LEFT JOIN agent_sessions s ON s.agent_id = m.agent_id AND s.id::text = m.meta->'clarification'->>'session_id'
     WHERE COALESCE(m.meta->'clarification'->>'task_id', m.meta->'clarify_request'->>'task_id') = $1::text
       AND ($2::uuid IS NULL OR m.agent_id = $2)
       AND ($3::uuid IS NULL OR m.id <> $3)
       AND (m.meta ? 'clarify_request' OR (s.task_id = $1 AND s.plan_state = 'clarifying'))
       AND NOT EXISTS (SELECT 1 FROM agent_messages a
                        WHERE a.agent_id = m.agent_id AND a.meta->>'answers' = m.id::text)
     ORDER BY m.created_at
       FOR UPDATE OF m
)sql";

constexpr std::string_view kEndClarifying = R"sql(
    UPDATE agent_sessions SET plan_state = NULL, updated_at = NOW()
     WHERE task_id = $1 AND plan_state = 'clarifying'
       AND ($2::uuid IS NULL OR agent_id = $2) AND ($3::uuid IS NULL OR id <> $3)
    RETURNING agent_id
)sql";

// Requests whose context quest reads as one of the given quests (text of any case).
constexpr std::string_view kContextualCards = R"sql(
    SELECT m.id AS card_id, m.session_id, m.agent_id, p.owner_user_id AS owner_id,
           world_safe_uuid(m.meta->'clarify_request'->>'context_task_id') AS task_id
      FROM agent_messages m
      JOIN agent_profiles p ON p.id = m.agent_id AND p.owner_user_id IS NOT NULL
     WHERE m.author_kind <> 'user'
       AND world_safe_uuid(m.meta->'clarify_request'->>'context_task_id') = ANY($1)
       AND NOT EXISTS (SELECT 1 FROM agent_messages a
                        WHERE a.agent_id = m.agent_id AND a.meta->>'answers' = m.id::text)
     ORDER BY m.created_at
       FOR UPDATE OF m
)sql";

// The quests and their parts at any depth, locked in id order.
constexpr std::string_view kQuestTree = R"sql(
    WITH RECURSIVE tree(id) AS (
        SELECT id FROM agent_tasks WHERE id = ANY($1)
        UNION
        SELECT t.id FROM agent_tasks t JOIN tree ON t.parent_task_id = tree.id)
    SELECT t.id FROM agent_tasks t WHERE t.id IN (SELECT id FROM tree) ORDER BY t.id FOR UPDATE
)sql";

}  // namespace

void sort_unique(std::vector<Uuid>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

Result<std::vector<Uuid>> settle_clarification_cards_in(core::db::Session& s, const std::vector<CardToSettle>& cards,
                                                        std::string_view note) {
    std::vector<Uuid> agents;
    for (const auto& card : cards) {
        auto card_text = core::to_string(card.card_id);
        auto answer = NUBO_TRY(s.query_scalar<Uuid>(kInsertAnswer, card.agent_id, card.owner_id, note, card_text));
        auto event = events::NewEvent::make("message.created");
        event.agent_id = card.agent_id;
        event.session_id = card.session_id;
        event.task_id = card.task_id;
        event.actor_user_id = card.owner_id;
        event.payload = {{"message_id", core::to_string(answer)},
                         {"author", "Nubo"},
                         {"author_kind", "user"},
                         {"body", note},
                         {"quiet", true},
                         {"answer_card", card_text}};
        NUBO_TRY(events::emit_in(s, event, std::nullopt));
        agents.push_back(card.agent_id);
    }
    sort_unique(agents);
    return agents;
}

Result<std::vector<Uuid>> settle_task_clarifications_in(core::db::Session& s, const Uuid& quest,
                                                        const std::optional<Uuid>& agent,
                                                        const std::optional<Uuid>& keep_card,
                                                        const std::optional<Uuid>& keep_session, std::string_view note) {
    auto rows = NUBO_TRY(s.query(kOpenTaskCards, quest, agent, keep_card));
    std::vector<CardToSettle> cards;
    for (auto row : rows)
        cards.push_back(CardToSettle{row.get<Uuid>("card_id"), row.get_opt<Uuid>("session_id"),
                                     row.get<Uuid>("agent_id"), row.get<Uuid>("owner_id"), quest});
    auto agents = NUBO_TRY(settle_clarification_cards_in(s, cards, note));
    auto ended = NUBO_TRY(s.query(kEndClarifying, quest, agent, keep_session));
    for (auto row : ended) agents.push_back(row.get<Uuid>("agent_id"));
    sort_unique(agents);
    return agents;
}

Result<std::vector<Uuid>> settle_task_clarification_siblings_in(core::db::Session& s, const Uuid& quest,
                                                                const Uuid& agent, const Uuid& answered,
                                                                const std::optional<Uuid>& keep_session,
                                                                std::string_view note) {
    return settle_task_clarifications_in(s, quest, agent, answered, keep_session, note);
}

Result<std::vector<Uuid>> settle_contextual_task_clarifications_in(core::db::Session& s,
                                                                   const std::vector<Uuid>& quests,
                                                                   std::string_view note) {
    if (quests.empty()) return std::vector<Uuid>{};
    std::vector<CardToSettle> cards;
    for (auto row : NUBO_TRY(s.query(kContextualCards, quests)))
        cards.push_back(CardToSettle{row.get<Uuid>("card_id"), row.get_opt<Uuid>("session_id"),
                                     row.get<Uuid>("agent_id"), row.get<Uuid>("owner_id"), row.get<Uuid>("task_id")});
    return settle_clarification_cards_in(s, cards, note);
}

Result<std::vector<Uuid>> settle_deleted_task_clarifications_in(core::db::Session& s, const std::vector<Uuid>& quests,
                                                                std::string_view note) {
    if (quests.empty()) return std::vector<Uuid>{};
    std::vector<Uuid> tree;
    for (auto row : NUBO_TRY(s.query(kQuestTree, quests))) tree.push_back(row.get<Uuid>("id"));
    if (tree.empty()) return std::vector<Uuid>{};
    return settle_contextual_task_clarifications_in(s, tree, note);
}

}  // namespace nubo::clarifications
