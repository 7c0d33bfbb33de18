#include "shared/src/messages/answering.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/rooms/room_sql.hpp"

namespace nubo::messages {

using core::db::Session;

namespace {

constexpr std::string_view kMayAnswer =
    "SELECT EXISTS (SELECT 1 FROM agent_messages m JOIN agent_profiles a ON a.id = m.agent_id\n"
    " WHERE m.id = $1 AND m.agent_id = $2 AND m.author_kind <> 'user' AND a.owner_user_id = $3)";

const std::string& changeable_sql() {
    static const std::string sql =
        "WITH picked AS (\n"
        "  SELECT CASE WHEN kind = 'question' THEN id::text ELSE meta->>'answers_question' END AS question\n"
        "    FROM agent_messages WHERE id = $1)\n"
        "SELECT q.id, q.agent_id, room.id AS room_id, room.assigned_agent_id AS room_agent\n"
        "  FROM picked\n"
        "  JOIN agent_messages q ON q.id::text = picked.question AND q.kind = 'question'\n"
        "  JOIN agent_profiles a ON a.id = q.agent_id AND a.owner_user_id = $2\n"
        "  LEFT JOIN agent_tasks source ON source.id = world_uuid(q.meta->>'task_id')\n"
        "  LEFT JOIN agent_tasks parent ON parent.id = source.parent_task_id\n"
        "  LEFT JOIN agent_profiles parent_lead ON parent_lead.id = parent.assigned_agent_id\n"
        "  LEFT JOIN agent_tasks room ON room.id = " +
        rooms::canonical_room_sql("source", "parent", "parent_lead");
    return sql;
}

constexpr std::string_view kSetupCardKind =
    "SELECT meta ? 'setup_request', meta ? 'setup' FROM agent_messages WHERE id = $1 AND agent_id = $2";

constexpr std::string_view kQuestCardKind =
    "SELECT meta ? 'apps', meta ? 'browser_help', kind = 'needs_you' AND meta ? 'question_card'\n"
    "  FROM agent_messages WHERE id = $1 AND agent_id = $2";

constexpr std::string_view kAnswerSetupRequest =
    "UPDATE agent_messages SET meta = meta || jsonb_build_object('setup_answered', NOW())\n"
    "             WHERE id = $1 AND agent_id = $2 AND meta ? 'setup_request' AND NOT meta ? 'setup_answered' "
    "RETURNING meta->'setup_request'->'sources'";

constexpr std::string_view kAnswerSetupSuggestions =
    "UPDATE agent_messages SET meta = meta || jsonb_build_object('setup_applied', NOW())\n"
    "             WHERE id = $1 AND agent_id = $2 AND meta ? 'setup' AND NOT meta ? 'setup_applied' "
    "RETURNING meta->'setup'";

// A quest named by text that is no id reads as none instead of failing the statement.
const std::string& answered_card_sql() {
    static const std::string sql = "SELECT body, world_uuid(meta->>'task_id') FROM agent_messages m\n"
                                   " WHERE m.id = $1 AND m.agent_id = $2 AND " +
                                   guests::thread_filter("$2", "$3");
    return sql;
}

}  // namespace

Result<bool> may_answer_in(Session& s, const Uuid& agent, const Uuid& card, const Uuid& person) {
    return s.query_scalar<bool>(kMayAnswer, card, agent, person);
}

Result<std::optional<ChangeableQuestion>> changeable_question_context_in(Session& s, const Uuid& changes,
                                                                         const Uuid& person) {
    auto row = NUBO_TRY(s.query_opt(changeable_sql(), changes, person));
    if (!row) return std::optional<ChangeableQuestion>{};
    return ChangeableQuestion{.question_id = row->get<Uuid>("id"),
                              .question_agent = row->get<Uuid>("agent_id"),
                              .room = row->get<std::optional<Uuid>>("room_id"),
                              .room_agent = row->get<std::optional<Uuid>>("room_agent")};
}

Result<SetupCard> setup_card_kind_in(Session& s, const Uuid& card, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kSetupCardKind, card, agent));
    if (!row) return SetupCard::none;
    if (row->get<bool>(0)) return SetupCard::request;
    if (row->get<bool>(1)) return SetupCard::suggestions;
    return SetupCard::none;
}

Result<QuestCard> quest_card_kind_in(Session& s, const Uuid& card, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kQuestCardKind, card, agent));
    if (!row) return QuestCard::none;
    if (row->get<bool>(0)) return QuestCard::app_control;
    if (row->get<bool>(1)) return QuestCard::browser_help;
    if (row->get<std::optional<bool>>(2).value_or(false)) return QuestCard::question;
    return QuestCard::none;
}

Result<std::optional<nlohmann::json>> answer_setup_request_in(Session& s, const Uuid& card, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kAnswerSetupRequest, card, agent));
    if (!row) return std::optional<nlohmann::json>{};
    return row->get<std::optional<nlohmann::json>>(0).value_or(nlohmann::json(nullptr));
}

Result<std::optional<nlohmann::json>> answer_setup_suggestions_in(Session& s, const Uuid& card, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kAnswerSetupSuggestions, card, agent));
    if (!row) return std::optional<nlohmann::json>{};
    return row->get<std::optional<nlohmann::json>>(0).value_or(nlohmann::json(nullptr));
}

Result<std::optional<AnsweredCard>> answered_card_in(Session& s, const Uuid& card, const Uuid& agent,
                                                     const Uuid& person) {
    auto row = NUBO_TRY(s.query_opt(answered_card_sql(), card, agent, person));
    if (!row) return std::optional<AnsweredCard>{};
    return AnsweredCard{.text = std::string(core::text::first_chars(row->get<std::string>(0), kAnsweredChars)),
                        .quest = row->get<std::optional<Uuid>>(1)};
}

}  // namespace nubo::messages
