#include "shared/src/messages/threads.hpp"

#include "core/db/session.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/message_sql.hpp"

#include <algorithm>

namespace nubo::messages {

using core::db::Session;

namespace {

constexpr std::string_view kEventActors = "SELECT DISTINCT actor_user_id FROM world_events WHERE seq = ANY($1)";

constexpr std::string_view kOwnThreadRoot =
    "SELECT COALESCE(reply_to, id) FROM agent_messages WHERE id = $2 AND agent_id = $1";

const std::string& thread_root_sql() {
    static const std::string sql = "SELECT COALESCE(m.reply_to, m.id) FROM agent_messages m\n"
                                   " WHERE m.id = $2 AND m.agent_id = $1 AND " +
                                   guests::thread_filter("$1", "$3");
    return sql;
}

// The newest `limit` messages of the thread, put back in time order.
const std::string& transcript_sql() {
    static const std::string sql =
        "SELECT author_kind, author_name, body FROM (\n"
        "  SELECT m.author_kind, " + std::string(message_sql::kAuthorName) + " AS author_name, m.body, m.created_at\n"
        "    FROM agent_messages m\n" +
        message_sql::author_joins("m") +
        "   WHERE m.agent_id = $1 AND (m.id = $2 OR m.reply_to = $2)\n"
        "   ORDER BY m.created_at DESC LIMIT $3) newest\n"
        "ORDER BY created_at";
    return sql;
}

}  // namespace

Result<std::optional<Uuid>> reply_thread_in(Session& s, const std::vector<inbox::InboxItem>& items, const agents::WorldAgent& agent) {
    std::vector<std::int64_t> seqs;
    for (const auto& item : items)
        if (item.event_seq) seqs.push_back(*item.event_seq);
    if (seqs.empty()) return std::optional<Uuid>{};
    if (std::ranges::any_of(items, [](const inbox::InboxItem& item) { return item.kind != "message"; }))
        return std::optional<Uuid>{};
    std::vector<std::optional<Uuid>> actors;
    for (const auto& row : NUBO_TRY(s.query(kEventActors, seqs)))
        actors.push_back(row.get<std::optional<Uuid>>("actor_user_id"));
    // One guest alone: not several people, not an event without a person, not the owner.
    if (actors.size() != 1 || !actors.front() || actors.front() == agent.owner_user_id) return std::optional<Uuid>{};
    return actors.front();
}

Result<std::optional<Uuid>> agent_own_thread_root_in(Session& s, const Uuid& agent_id, const Uuid& message_id) {
    auto row = NUBO_TRY(s.query_opt(kOwnThreadRoot, agent_id, message_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>(0);
}

Result<std::optional<Uuid>> agent_thread_root_in(Session& s, const Uuid& agent_id, const Uuid& message_id,
                                                 const Uuid& person) {
    auto row = NUBO_TRY(s.query_opt(thread_root_sql(), agent_id, message_id, person));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>(0);
}

Result<std::string> agent_thread_transcript_in(Session& s, const Uuid& agent_id, const Uuid& root,
                                               std::int64_t limit) {
    std::string out;
    for (const auto& row : NUBO_TRY(s.query(transcript_sql(), agent_id, root, limit))) {
        if (!out.empty()) out += '\n';
        auto name = row.get<std::optional<std::string>>("author_name");
        out += name ? *name : row.get<std::string>("author_kind");
        out += ": ";
        out += links::excerpt(row.get<std::string>("body"), kTranscriptExcerpt);
    }
    return out;
}

}  // namespace nubo::messages
