#include "shared/src/messages/message_links.hpp"

#include "core/db/session.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/reports/report_text.hpp"
#include "shared/src/reports/reports_sql.hpp"
#include "shared/src/rooms/room_sql.hpp"
#include "shared/src/messages/message_sql.hpp"

#include <algorithm>

namespace nubo::messages {

using core::db::Session;

namespace {

const std::string& channel_message_sql() {
    static const std::string sql =
        "SELECT cm.id, cm.channel_id, c.name AS channel_name, c.kind AS channel_kind, cm.author_kind,\n"
        "       COALESCE(" + std::string(message_sql::kAuthorName) + ", 'system') AS author,\n"
        "       author_agent.avatar_emoji AS author_emoji, cm.body, cm.created_at\n"
        "  FROM channel_messages cm JOIN channels c ON c.id = cm.channel_id\n" +
        message_sql::author_joins("cm") + " WHERE cm.id = $1";
    return sql;
}

// $1 the viewing agent (or NULL), $2 and $3 the id range of the prefix. A message in the viewing
// agent's conversation or written by it is scoped and wins over one that is not.
const std::string& agent_message_sql() {
    static const std::string sql =
        "SELECT m.id, m.agent_id, m.author_kind,\n"
        "       COALESCE(" + std::string(message_sql::kAuthorName) + ", 'system') AS author,\n"
        "       author_agent.avatar_emoji AS author_emoji, m.body, m.created_at,\n"
        "       COALESCE($1::uuid IS NOT NULL AND (m.agent_id = $1\n"
        "                OR (m.author_kind = 'agent' AND m.author_agent_id = $1)), FALSE) AS scoped,\n"
        "       CASE WHEN m.meta ? 'room_only' THEN room.id END AS task_id,\n"
        "       CASE WHEN m.meta ? 'room_only' THEN m.kind END AS room_kind\n"
        "  FROM agent_messages m\n" +
        message_sql::author_joins("m") + message_sql::room_joins() +
        " WHERE m.id BETWEEN $2 AND $3\n"
        "   AND ($1::uuid IS NULL OR " + message_sql::agent_may_see_room_message("$1") + ")\n"
        " ORDER BY scoped DESC, m.created_at DESC LIMIT 2";
    return sql;
}

// $1 the message, $2 the person, $3 their active organisation (or NULL), $4 whether every room of
// it is open to them, $5 whether rooms led by public agents are. Room-only talk is judged by the
// room alone, everything else by the person's thread alone.
const std::string& sees_message_sql() {
    static const std::string sql =
        "SELECT EXISTS (SELECT 1 FROM agent_messages m\n" + message_sql::room_joins() +
        "  LEFT JOIN agent_profiles room_lead ON room_lead.id = room.assigned_agent_id\n"
        "  LEFT JOIN agent_profiles part_lead ON part_lead.id = part.assigned_agent_id\n"
        " WHERE m.id = $1\n"
        "   AND ((m.meta ? 'room_only' AND $3::uuid IS NOT NULL AND room.org_id = $3\n"
        "         AND " + rooms::room_access_sql("room", "room_lead", "$2", "$4", "$5") + "\n"
        "         AND (origin.part_text IS NULL\n"
        "              OR (part.org_id = $3 AND " + rooms::task_access_sql("part", "part_lead", "$2", "$4", "$5") +
        ")))\n"
        "        OR (NOT m.meta ? 'room_only' AND " + guests::thread_filter("m.agent_id", "$2") + ")))";
    return sql;
}

// $1 the lowered link titles, $2 the person, $3 the organisation, $4 the report left out, $5 the
// id prefix patterns.
const std::string& report_links_sql() {
    static const std::string sql =
        "WITH titles AS (SELECT lower(t) AS title FROM unnest($1::text[]) t)\n"
        "SELECT DISTINCT r.id FROM world_reports r\n"
        " WHERE r.org_id = $3 AND " + reports::reader_sql("r", "$2") + "\n"
        "   AND ($4::uuid IS NULL OR r.id <> $4)\n"
        "   AND (lower(r.title) IN (SELECT title FROM titles) OR r.slug IN (SELECT title FROM titles)\n"
        "        OR replace(r.id::text, '-', '') LIKE ANY($5::text[]))";
    return sql;
}

links::LinkedMessage linked(const links::ChannelRow& row) {
    return links::LinkedMessage{
        .ref = "ch" + std::to_string(row.id),
        .kind = "channel",
        .agent_id = std::nullopt,
        .channel_id = row.channel_id,
        .channel_name = row.channel_name,
        .channel_kind = row.channel_kind,
        .task_id = std::nullopt,
        .room_kind = std::nullopt,
        .author = row.author,
        .author_kind = row.author_kind,
        .author_emoji = row.author_emoji,
        .excerpt = links::excerpt(row.body, kLinkExcerpt),
        .created_at = row.created_at,
    };
}

links::LinkedMessage linked(const links::ThreadRow& row) {
    return links::LinkedMessage{
        .ref = core::to_string(row.id),
        .kind = "agent",
        .agent_id = row.agent_id,
        .channel_id = std::nullopt,
        .channel_name = std::nullopt,
        .channel_kind = std::nullopt,
        .task_id = row.task_id,
        .room_kind = row.room_kind,
        .author = row.author,
        .author_kind = row.author_kind,
        .author_emoji = row.author_emoji,
        .excerpt = links::excerpt(row.body, kLinkExcerpt),
        .created_at = row.created_at,
    };
}

// 0 without a membership, 1 for a guest, 2 for a member, 3 for an admin or owner.
int access_level(const orgs::Viewer& viewer) {
    if (!viewer.org_id || !viewer.org_role) return 0;
    switch (*viewer.org_role) {
        case orgs::OrgRole::guest: return 1;
        case orgs::OrgRole::member: return 2;
        case orgs::OrgRole::admin:
        case orgs::OrgRole::owner: return 3;
    }
    return 1;
}

}  // namespace

Result<std::optional<links::LinkedMessage>> resolve_message_in(Session& s, const std::string& reference,
                                                               const std::optional<Uuid>& viewing_agent) {
    using Found = std::optional<links::LinkedMessage>;
    auto ref = links::parse_ref(reference);
    if (!ref) return Found{};
    if (const auto* channel = std::get_if<links::ChannelRef>(&*ref)) {
        auto row = NUBO_TRY(s.query_opt(channel_message_sql(), channel->id));
        if (!row) return Found{};
        return linked(links::ChannelRow::from_row(*row));
    }
    auto range = links::bounds(std::get<links::PrefixRef>(*ref).prefix);
    if (!range) return Found{};
    auto rows = NUBO_TRY(s.query(agent_message_sql(), viewing_agent, range->first, range->second));
    if (rows.empty()) return Found{};
    auto first = links::ThreadRow::from_row(rows[0]);
    if (rows.size() == 1) return linked(first);
    // Two candidates: only a scoped one over an unscoped one decides; otherwise ambiguous.
    auto second = links::ThreadRow::from_row(rows[1]);
    if (first.scoped && !second.scoped) return linked(first);
    return Found{};
}

Result<std::vector<links::LinkedMessage>> linked_messages_in(Session& s, const std::string& text) {
    std::vector<links::LinkedMessage> out;
    for (const auto& ref : links::refs_in(text)) {
        auto found = NUBO_TRY(resolve_message_in(s, ref, std::nullopt));
        if (!found) continue;
        if (std::ranges::any_of(out, [&](const links::LinkedMessage& m) { return m.ref == found->ref; })) continue;
        out.push_back(std::move(*found));
    }
    return out;
}

Result<bool> sees_message_as_in(Session& s, const Uuid& message_id, const orgs::Viewer& viewer) {
    const int level = access_level(viewer);
    const bool all_rooms = level >= 3;
    const bool public_agents = level >= 2;
    return s.query_scalar<bool>(sees_message_sql(), message_id, viewer.user_id, viewer.org_id, all_rooms,
                                public_agents);
}

Result<std::string> expand_message_links_in(Session& s, const Uuid& agent_id, const std::string& text) {
    auto refs = links::scan(text);
    if (refs.empty()) return text;
    std::string out;
    out.reserve(text.size() + 32 * refs.size());
    const std::optional<Uuid> viewer = agent_id;
    std::size_t copied = 0;
    for (const auto& [start, end] : refs) {
        out.append(text, copied, start - copied);
        std::string token = text.substr(start, end - start);
        std::string replacement = token;
        auto ref = links::parse_ref(token);
        const auto* prefix = ref ? std::get_if<links::PrefixRef>(&*ref) : nullptr;
        // A whole id is already what the reference should say; only short prefixes are looked up.
        if (prefix && prefix->prefix.size() < 32) {
            auto found = NUBO_TRY(resolve_message_in(s, token, viewer));
            if (found) replacement = found->ref;
        }
        out += replacement;
        copied = end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

Result<std::vector<Uuid>> resolve_report_links_in(Session& s, std::string_view text, const Uuid& person,
                                                  const std::optional<Uuid>& org_id,
                                                  const std::optional<Uuid>& left_out) {
    auto titles = reports::wiki_links(text);
    std::vector<std::string> patterns;
    for (const auto& prefix : reports::report_refs(text)) {
        std::string digits;
        for (char c : prefix)
            if (c != '-') digits += c;
        patterns.push_back(digits + "%");
    }
    if (titles.empty() && patterns.empty()) return std::vector<Uuid>{};
    std::vector<Uuid> out;
    for (const auto& row : NUBO_TRY(s.query(report_links_sql(), titles, person, org_id, left_out, patterns)))
        out.push_back(row.get<Uuid>("id"));
    return out;
}

}  // namespace nubo::messages
