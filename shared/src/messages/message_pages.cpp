#include "shared/src/messages/message_pages.hpp"

#include "core/db/session.hpp"
#include "shared/src/guests/guests.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace nubo::messages {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kOwner = "SELECT owner_user_id FROM agent_profiles WHERE id = $1";

struct Reader {
    Uuid user{};
    bool owner = false;
};

Result<Reader> reader_of(Session& s, const Uuid& agent, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kOwner, agent));
    return Reader{.user = user, .owner = row && row->get_opt<Uuid>("owner_user_id") == user};
}

constexpr std::string_view kWithRole =
    "SELECT m.*, s.role AS session_role FROM agent_messages m LEFT JOIN agent_sessions s ON s.id = m.session_id\n";

// $1 the parents; the replies the reader may see, one row per author, newest author first.
std::string reply_authors_sql(bool owner) {
    return "SELECT parent, kind, user_id, agent_id, name, look, emoji FROM (\n"
           "  SELECT m.reply_to AS parent, m.author_kind AS kind, m.author_user_id AS user_id,\n"
           "         author.id AS agent_id,\n"
           "         COALESCE(author.name, person.name, split_part(person.email, '@', 1)) AS name,\n"
           "         author.look AS look, author.avatar_emoji AS emoji,\n"
           "         row_number() OVER (PARTITION BY m.reply_to ORDER BY max(m.created_at) DESC) AS n\n"
           "    FROM agent_messages m\n"
           "    LEFT JOIN agent_profiles author ON author.id = COALESCE(m.author_agent_id,\n"
           "                                      CASE WHEN m.author_kind = 'agent' THEN m.agent_id END)\n"
           "    LEFT JOIN users person ON person.id = m.author_user_id\n"
           "   WHERE m.reply_to = ANY($1) AND " + guests::thread_filter_known(owner, "$2") + "\n"
           "   GROUP BY 1, 2, 3, 4, 5, 6, 7) authors\n"
           " WHERE n <= " + std::to_string(kReplyAuthors) + " ORDER BY parent, n";
}

// $1 the root, $2 the agent, $3 the reader.
std::string top_sql(bool owner) {
    return std::string(kWithRole) + " WHERE m.id = $1 AND m.agent_id = $2 AND m.reply_to IS NULL AND " +
           guests::thread_filter_known(owner, "$3");
}

// $1 the root, $2 the agent, $3 the reader, $4 the pinned reply, $5 the limit.
std::string replies_sql(bool owner) {
    return "SELECT * FROM (" + std::string(kWithRole) + " WHERE m.reply_to = $1 AND m.agent_id = $2 AND " +
           guests::thread_filter_known(owner, "$3") +
           "\n ORDER BY COALESCE(m.id = $4::uuid, FALSE) DESC, m.created_at DESC LIMIT $5) thread ORDER BY created_at";
}

std::vector<AgentMessage> read_all(const core::db::Rows& rows) {
    std::vector<AgentMessage> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(AgentMessage::from_row(row));
    return out;
}

json optional_uuid(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

Result<void> fill_reply_authors(Session& s, std::vector<AgentMessage>& page, const Reader& reader) {
    std::vector<Uuid> parents;
    for (const auto& m : page)
        if (m.reply_count > 0) parents.push_back(m.id);
    if (parents.empty()) return {};
    std::map<Uuid, json> authors;
    for (const auto& row : NUBO_TRY(s.query(reply_authors_sql(reader.owner), parents, reader.user))) {
        auto name = row.get_opt<std::string>("name");
        auto emoji = row.get_opt<std::string>("emoji");
        auto& list = authors.try_emplace(row.get<Uuid>("parent"), json::array()).first->second;
        list.push_back({
            {"kind", row.get<std::string>("kind")},
            {"user_id", optional_uuid(row.get_opt<Uuid>("user_id"))},
            {"agent_id", optional_uuid(row.get_opt<Uuid>("agent_id"))},
            {"name", name ? json(*name) : json(nullptr)},
            {"look", row.get_opt<json>("look").value_or(json(nullptr))},
            {"emoji", emoji ? json(*emoji) : json(nullptr)},
        });
    }
    for (auto& m : page) {
        auto it = authors.find(m.id);
        if (it != authors.end()) m.reply_authors = std::move(it->second);
    }
    return {};
}

bool shell_talk(const json& meta) {
    if (!meta.is_object()) return false;
    auto kind = meta.find("kind");
    return (kind != meta.end() && *kind == "shell") || meta.contains("shell_share") || meta.contains("shell_command");
}

}  // namespace

// Each set is cut to the page before the two are joined, so the index on (agent, created_at)
// serves both.
std::string page_sql(bool owner, bool ascending) {
    const std::string direction = ascending ? "ASC" : "DESC";
    const std::string filter =
        "   AND ($3::timestamptz IS NULL OR m.created_at >= $3 OR m.edited_at >= $3)\n"
        "   AND ($4::timestamptz IS NULL OR m.created_at < $4)\n"
        "   AND m.reply_to IS NULL AND (s.role IS NULL OR s.role <> 'quick')\n"
        "   AND m.kind IN ('chat', 'needs_you') AND NOT m.meta ? 'room_only'\n"
        "   AND " + guests::thread_filter_known(owner, "$2") + "\n";
    auto set = [&](std::string_view where) {
        return "(" + std::string(kWithRole) + " WHERE " + std::string(where) + "\n" + filter +
               " ORDER BY m.created_at " + direction + " LIMIT $5)";
    };
    return "SELECT * FROM (" + set("m.agent_id = $1") + "\nUNION ALL\n" +
           set("m.author_kind = 'agent' AND m.author_agent_id = $1 AND m.agent_id <> $1") +
           ") page ORDER BY created_at " + direction + " LIMIT $5";
}

Result<std::vector<AgentMessage>> messages_page_in(Session& s, const Uuid& agent, const Uuid& user,
                                                   const PageQuery& page) {
    auto reader = NUBO_TRY(reader_of(s, agent, user));
    const bool ascending = page.after.has_value();
    auto rows = NUBO_TRY(s.query(page_sql(reader.owner, ascending), agent, reader.user, page.after, page.before,
                                 page.limit));
    auto out = read_all(rows);
    if (!ascending) std::ranges::reverse(out);
    NUBO_TRY(fill_reply_authors(s, out, reader));
    if (!reader.owner) mask_for_guest(out);
    return out;
}

Result<std::vector<AgentMessage>> thread_messages_in(Session& s, const Uuid& agent, const Uuid& root,
                                                     const std::optional<Uuid>& pinned, const Uuid& user,
                                                     std::int64_t limit) {
    auto reader = NUBO_TRY(reader_of(s, agent, user));
    auto top = NUBO_TRY(s.query_opt(top_sql(reader.owner), root, agent, reader.user));
    if (!top) return std::vector<AgentMessage>{};
    std::vector<AgentMessage> out{AgentMessage::from_row(*top)};
    for (auto& reply : read_all(NUBO_TRY(s.query(replies_sql(reader.owner), root, agent, reader.user, pinned, limit))))
        out.push_back(std::move(reply));
    if (!reader.owner) mask_for_guest(out);
    return out;
}

void mask_for_guest(std::vector<AgentMessage>& messages) {
    std::erase_if(messages, [](const AgentMessage& m) { return shell_talk(m.meta); });
    for (auto& m : messages) {
        if (!m.meta.is_object()) continue;
        auto request = m.meta.find("clarify_request");
        if (request != m.meta.end() && request->is_object()) *request = true;
    }
}

}  // namespace nubo::messages
