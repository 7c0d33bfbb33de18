#include "shared/src/world/threads.hpp"

#include "core/db/pool.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/world/agents.hpp"
#include "shared/src/world/inbox.hpp"
#include "shared/src/world/message_sql.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>

namespace nubo::world {

using core::db::Conn;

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

core::Task<Result<std::optional<Uuid>>> WorldStore::reply_thread(std::vector<InboxItem> items, WorldAgent agent) const {
    std::vector<std::int64_t> seqs;
    for (const auto& item : items)
        if (item.event_seq) seqs.push_back(*item.event_seq);
    if (seqs.empty()) co_return std::optional<Uuid>{};
    if (std::ranges::any_of(items, [](const InboxItem& item) { return item.kind != "message"; }))
        co_return std::optional<Uuid>{};
    auto actors = co_await pool_.with([&](Conn& conn) -> Result<std::vector<std::optional<Uuid>>> {
        std::vector<std::optional<Uuid>> out;
        for (const auto& row : NUBO_TRY(conn.query(kEventActors, seqs)))
            out.push_back(row.get<std::optional<Uuid>>("actor_user_id"));
        return out;
    });
    if (!actors) co_return std::unexpected(std::move(actors).error());
    // One guest alone: not several people, not an event without a person, not the owner.
    if (actors->size() != 1 || !actors->front() || actors->front() == agent.owner_user_id)
        co_return std::optional<Uuid>{};
    co_return actors->front();
}

core::Task<Result<std::optional<Uuid>>> WorldStore::agent_own_thread_root(Uuid agent_id, Uuid message_id) const {
    co_return co_await pool_.with([&](Conn& conn) -> Result<std::optional<Uuid>> {
        auto row = NUBO_TRY(conn.query_opt(kOwnThreadRoot, agent_id, message_id));
        if (!row) return std::optional<Uuid>{};
        return row->get<Uuid>(0);
    });
}

core::Task<Result<std::optional<Uuid>>> WorldStore::agent_thread_root(Uuid agent_id, Uuid message_id,
                                                                      Uuid person) const {
    co_return co_await pool_.with([&](Conn& conn) -> Result<std::optional<Uuid>> {
        auto row = NUBO_TRY(conn.query_opt(thread_root_sql(), agent_id, message_id, person));
        if (!row) return std::optional<Uuid>{};
        return row->get<Uuid>(0);
    });
}

core::Task<Result<std::string>> WorldStore::agent_thread_transcript(Uuid agent_id, Uuid root,
                                                                    std::int64_t limit) const {
    co_return co_await pool_.with([&](Conn& conn) -> Result<std::string> {
        std::string out;
        for (const auto& row : NUBO_TRY(conn.query(transcript_sql(), agent_id, root, limit))) {
            if (!out.empty()) out += '\n';
            auto name = row.get<std::optional<std::string>>("author_name");
            out += name ? *name : row.get<std::string>("author_kind");
            out += ": ";
            out += links::excerpt(row.get<std::string>("body"), kTranscriptExcerpt);
        }
        return out;
    });
}

}  // namespace nubo::world
