#include "shared/src/messages/messages.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/messages/message_sql.hpp"
#include "shared/src/search/search_text.hpp"


namespace nubo::messages {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kInsertMessage = R"sql(
    INSERT INTO agent_messages (agent_id, author_kind, author_user_id, author_agent_id, body, session_id, run_id,
                                meta, reply_to)
    VALUES ($1, $2, $3, $4, $5, $6, $7, COALESCE($8, '{}'::jsonb), $9)
    RETURNING *)sql";

constexpr std::string_view kFindMessage = R"sql(
    SELECT m.*, s.role AS session_role FROM agent_messages m LEFT JOIN agent_sessions s ON s.id = m.session_id
     WHERE m.id = $1)sql";

// $1 the agent, $2 the ILIKE pattern, $3 the kinds to keep (NULL for all), $4 limit. The agent
// sees its own conversation and what it wrote elsewhere, but not its owner's guests' threads, and
// room-only talk only of rooms it may use; and the channels it belongs to.
const std::string& find_messages_sql() {
    static const std::string sql =
        "SELECT reference, place, author, body, created_at FROM (\n"
        "  SELECT left(replace(m.id::text, '-', ''), 8) AS reference,\n"
        "         CASE WHEN m.agent_id = $1 THEN 'your thread'\n"
        "              WHEN NULLIF(conversation.name, '') IS NULL THEN 'to another agent'\n"
        "              ELSE 'to ' || conversation.name END AS place,\n"
        "         COALESCE(" + std::string(message_sql::kAuthorName) + ", 'system') AS author, m.body, m.created_at\n"
        "    FROM agent_messages m\n"
        "    LEFT JOIN agent_profiles conversation ON conversation.id = m.agent_id\n" +
        message_sql::author_joins("m") + message_sql::room_joins() +
        "   WHERE (m.agent_id = $1 OR (m.author_kind = 'agent' AND m.author_agent_id = $1))\n"
        "     AND " + guests::thread_filter("$1", "(SELECT owner_user_id FROM agent_profiles WHERE id = $1)") + "\n"
        "     AND " + message_sql::agent_may_see_room_message("$1") + "\n"
        "     AND m.body ILIKE $2 ESCAPE '\\'\n"
        "     AND ($3::text[] IS NULL OR m.kind = ANY($3::text[]))\n"
        "  UNION ALL\n"
        "  SELECT 'ch' || cm.id AS reference,\n"
        "         CASE WHEN c.kind = 'dm' THEN 'a direct message' ELSE '#' || c.name END AS place,\n"
        "         COALESCE(" + std::string(message_sql::kAuthorName) + ", 'system') AS author, cm.body, cm.created_at\n"
        "    FROM channel_messages cm\n"
        "    JOIN channels c ON c.id = cm.channel_id\n"
        "    JOIN channel_members member ON member.channel_id = c.id AND member.member_kind = 'agent'\n"
        "                               AND member.member_id = $1\n" +
        message_sql::author_joins("cm") +
        "   WHERE $3::text[] IS NULL AND cm.body ILIKE $2 ESCAPE '\\'\n"
        ") hits\n"
        "ORDER BY created_at DESC LIMIT $4";
    return sql;
}

void optional_time(core::json::ObjectWriter& w, std::string_view key, const std::optional<Timestamp>& t) {
    if (t) {
        w.timestamp(key, *t);
    } else {
        w.null(key);
    }
}

}  // namespace

AgentMessage AgentMessage::from_row(const core::db::Row& row) {
    AgentMessage m;
    m.id = row.get<Uuid>("id");
    m.agent_id = row.get<Uuid>("agent_id");
    m.session_id = row.get_opt<Uuid>("session_id");
    m.run_id = row.get_opt<Uuid>("run_id");
    m.author_kind = row.get<std::string>("author_kind");
    m.author_user_id = row.get_opt<Uuid>("author_user_id");
    m.author_agent_id = row.get_opt<Uuid>("author_agent_id");
    m.body = row.get<std::string>("body");
    m.created_at = row.get<Timestamp>("created_at");
    m.session_role = row.get_if_selected<std::string>("session_role");
    if (row.has("meta")) m.meta = row.get<json>("meta");
    m.edited_at = row.get_if_selected<Timestamp>("edited_at");
    m.reply_to = row.get_if_selected<Uuid>("reply_to");
    if (row.has("reply_count")) m.reply_count = row.get<std::int32_t>("reply_count");
    m.last_reply_at = row.get_if_selected<Timestamp>("last_reply_at");
    m.reply_authors = row.get_if_selected<json>("reply_authors");
    m.seen_at = row.get_if_selected<Timestamp>("seen_at");
    if (row.has("kind")) m.kind = row.get<std::string>("kind");
    m.asked_by_session = row.get_if_selected<Uuid>("asked_by_session");
    m.answered_by = row.get_if_selected<json>("answered_by");
    m.routes_to = row.get_if_selected<json>("routes_to");
    m.decision_status = row.get_if_selected<std::string>("decision_status");
    return m;
}

std::string AgentMessage::to_json() const {
    core::json::ObjectWriter w;
    w.uuid("id", id)
        .uuid("agent_id", agent_id)
        .uuid("session_id", session_id)
        .uuid("run_id", run_id)
        .string("author_kind", author_kind)
        .uuid("author_user_id", author_user_id)
        .uuid("author_agent_id", author_agent_id)
        .string("body", body)
        .timestamp("created_at", created_at);
    if (session_role) {
        w.string("session_role", *session_role);
    } else {
        w.null("session_role");
    }
    w.value("meta", meta);
    optional_time(w, "edited_at", edited_at);
    w.uuid("reply_to", reply_to).integer("reply_count", reply_count);
    optional_time(w, "last_reply_at", last_reply_at);
    w.value("reply_authors", reply_authors.value_or(json(nullptr)));
    optional_time(w, "seen_at", seen_at);
    if (!kind.empty()) w.string("kind", kind);
    if (asked_by_session) w.uuid("asked_by_session", *asked_by_session);
    if (answered_by) w.value("answered_by", *answered_by);
    if (routes_to) w.value("routes_to", *routes_to);
    if (decision_status) w.string("decision_status", *decision_status);
    return w.finish();
}

Result<AgentMessage> insert_message_in(Session& s, const NewMessage& message) {
    return insert_reply_in(s, message, std::nullopt);
}

Result<std::vector<std::pair<Uuid, std::string>>> last_turn_replies_in(core::db::Session& s, const Uuid& agent,
                                                                       const Uuid& session) {
    static constexpr std::string_view sql = R"sql(
        SELECT m.id, m.body FROM agent_messages m
         WHERE m.agent_id = $1 AND m.author_kind = 'agent' AND m.author_agent_id = $1
           AND m.run_id = (SELECT r.id FROM session_runs r
                            WHERE r.session_id = $2 AND r.kind = 'turn' AND r.status = 'completed'
                            ORDER BY r.created_at DESC LIMIT 1)
         ORDER BY m.created_at)sql";
    auto rows = NUBO_TRY(s.query(sql, agent, session));
    std::vector<std::pair<Uuid, std::string>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.emplace_back(row.get<Uuid>("id"), row.get<std::string>("body"));
    return out;
}

Result<AgentMessage> insert_reply_in(Session& s, const NewMessage& message, const std::optional<Uuid>& reply_to) {
    std::optional<json> meta;
    if (!message.meta.is_null()) meta = message.meta;
    auto row = NUBO_TRY(s.query_one(kInsertMessage, message.agent_id, message.author_kind, message.author_user_id,
                                    message.author_agent_id, message.body, message.session_id, message.run_id, meta,
                                    reply_to));
    return AgentMessage::from_row(row);
}

Result<std::optional<AgentMessage>> find_message_in(Session& s, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(kFindMessage, id));
    if (!row) return std::optional<AgentMessage>{};
    return AgentMessage::from_row(*row);
}

Result<std::vector<links::FoundMessage>> find_messages_of_in(Session& s, const Uuid& agent_id, const std::string& query,
                                                             const std::optional<std::string>& kind,
                                                             std::int64_t limit) {
    std::optional<std::vector<std::string>> kinds;
    if (kind) kinds = *kind == "decision" ? std::vector<std::string>{"decision", "answer"} : std::vector{*kind};
    std::vector<links::FoundMessage> out;
    for (const auto& row : NUBO_TRY(s.query(find_messages_sql(), agent_id, search::like_pattern(query), kinds, limit)))
        out.push_back(links::FoundMessage::from_row(row));
    return out;
}

}  // namespace nubo::messages
