#include "shared/src/channels/channels.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/orgs/people.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::channels {

namespace {

using core::db::Session;

constexpr std::string_view kCreate =
    "INSERT INTO channels (name, topic, created_by, org_id) VALUES ($1, $2, $3, $4) "
    "RETURNING id, name, topic, kind, created_at, org_id";

constexpr std::string_view kFind = R"(SELECT id, name, topic, kind, created_at, org_id FROM channels
 WHERE org_id = $2 AND (id::text = $1 OR (kind IN ('channel', 'team') AND lower(name) = lower($1)))
 ORDER BY (kind = 'team') DESC LIMIT 1)";

constexpr std::string_view kGet = "SELECT id, name, topic, kind, created_at, org_id FROM channels WHERE id = $1";

constexpr std::string_view kAddMember =
    "INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
constexpr std::string_view kRemoveMember =
    "DELETE FROM channel_members WHERE channel_id = $1 AND member_kind = $2 AND member_id = $3";
constexpr std::string_view kIsMember =
    "SELECT EXISTS (SELECT 1 FROM channel_members WHERE channel_id = $1 AND member_kind = $2 AND member_id = $3)";

constexpr std::string_view kForAgent = R"(SELECT c.id, c.name, c.topic, c.kind, c.created_at, c.org_id FROM channels c
  JOIN channel_members cm ON cm.channel_id = c.id AND cm.member_kind = 'agent' AND cm.member_id = $1
 WHERE c.org_id = (SELECT p.org_id FROM agent_profiles p WHERE p.id = $1)
 ORDER BY c.name)";

constexpr std::string_view kReaches = R"(SELECT ($3 AND c.kind = 'channel')
    OR EXISTS (SELECT 1 FROM channel_members m WHERE m.channel_id = c.id AND m.member_kind = 'agent' AND m.member_id = $2)
    OR EXISTS (SELECT 1 FROM agent_teams t WHERE t.channel_id = c.id AND (
           EXISTS (SELECT 1 FROM agent_team_members tm WHERE tm.team_id = t.id AND tm.member_kind = 'agent'
                                                          AND tm.member_id = $2)
        OR EXISTS (SELECT 1 FROM org_members om WHERE om.user_id = t.owner_user_id AND om.org_id = c.org_id
                                                   AND om.main_agent_id = $2)))
  FROM channels c WHERE c.id = $1)";

constexpr std::string_view kMembers = R"(SELECT cm.member_kind, cm.member_id,
       COALESCE(a.name, u.name, u.email, '?') AS name, a.avatar_emoji AS emoji
  FROM channel_members cm
  LEFT JOIN agent_profiles a ON cm.member_kind = 'agent' AND a.id = cm.member_id
  LEFT JOIN users u ON cm.member_kind = 'user' AND u.id = cm.member_id
 WHERE cm.channel_id = $1 ORDER BY cm.member_kind, name)";

constexpr std::string_view kHidden = R"(SELECT c.id FROM channels c
 WHERE c.id = ANY($3) AND c.kind <> 'channel'
   AND NOT EXISTS (SELECT 1 FROM channel_members m WHERE m.channel_id = c.id
                      AND ((m.member_kind = 'user' AND m.member_id = $1) OR (m.member_kind = 'agent' AND m.member_id = $2))))";

// A dm's peers are named by their name, else the part of their e-mail address before the "@".
constexpr std::string_view kList = R"(SELECT c.id, c.name, c.topic, c.kind,
       EXISTS (SELECT 1 FROM channel_members cm WHERE cm.channel_id = c.id AND cm.member_kind = 'user'
                                                  AND cm.member_id = $1) AS member,
       (SELECT COUNT(*) FROM channel_messages m
         WHERE m.channel_id = c.id AND m.reply_to IS NULL AND m.author_user_id IS DISTINCT FROM $1
           AND m.id > COALESCE((SELECT r.last_read_id FROM channel_reads r
                                 WHERE r.user_id = $1 AND r.channel_id = c.id), 0)) AS unread,
       (SELECT max(m.created_at) FROM channel_messages m WHERE m.channel_id = c.id) AS last_message_at,
       CASE WHEN c.kind = 'dm' THEN
           (SELECT string_agg(p.name, ', ' ORDER BY p.name) FROM (
               SELECT COALESCE(u.name, split_part(u.email, '@', 1)) AS name
                 FROM channel_members cm JOIN users u ON u.id = cm.member_id
                WHERE cm.channel_id = c.id AND cm.member_kind = 'user' AND cm.member_id <> $1) p) END AS peers,
       CASE WHEN c.kind = 'dm' THEN
           (SELECT u.id FROM channel_members cm JOIN users u ON u.id = cm.member_id
             WHERE cm.channel_id = c.id AND cm.member_kind = 'user' AND cm.member_id <> $1
             ORDER BY COALESCE(u.name, split_part(u.email, '@', 1)), u.id LIMIT 1) END AS peer_id
  FROM channels c
 WHERE c.org_id = $2
   AND (c.kind = 'channel' OR EXISTS (SELECT 1 FROM channel_members cm WHERE cm.channel_id = c.id
                                         AND cm.member_kind = 'user' AND cm.member_id = $1))
 ORDER BY c.kind, c.name)";

constexpr std::string_view kRoomPoster = R"(SELECT NOT EXISTS (SELECT 1 FROM channels WHERE id = $1 AND kind = 'room')
    OR EXISTS (SELECT 1 FROM channels c JOIN world_reports r ON r.id = c.report_id
                WHERE c.id = $1 AND r.owner_user_id = $2)
    OR EXISTS (SELECT 1 FROM channels c JOIN world_report_members wm ON wm.report_id = c.report_id
                WHERE c.id = $1 AND wm.user_id = $2 AND wm.role = 'edit')
    OR EXISTS (SELECT 1 FROM channels c JOIN world_reports r ON r.id = c.report_id
                 JOIN org_members om ON om.org_id = c.org_id
                WHERE c.id = $1 AND om.user_id = $2 AND om.role IN ('owner', 'admin')))";

constexpr std::string_view kBothMembers =
    "SELECT COUNT(*) = 2 FROM org_members WHERE org_id = $1 AND user_id IN ($2, $3)";
constexpr std::string_view kFindDm = R"(SELECT c.id, c.name, c.topic, c.kind, c.created_at, c.org_id FROM channels c
 WHERE c.kind = 'dm' AND c.org_id = $3
   AND EXISTS (SELECT 1 FROM channel_members m WHERE m.channel_id = c.id AND m.member_kind = 'user' AND m.member_id = $1)
   AND EXISTS (SELECT 1 FROM channel_members m WHERE m.channel_id = c.id AND m.member_kind = 'user' AND m.member_id = $2)
   AND (SELECT COUNT(*) FROM channel_members m WHERE m.channel_id = c.id) = CASE WHEN $1 = $2 THEN 1 ELSE 2 END
 LIMIT 1)";
constexpr std::string_view kCreateDm =
    "INSERT INTO channels (name, kind, created_by, org_id) VALUES ('dm', 'dm', $1, $2) "
    "RETURNING id, name, topic, kind, created_at, org_id";

constexpr std::string_view kLockOwnMessage = R"(SELECT reply_to, reply_count FROM channel_messages
 WHERE id = $1 AND channel_id = $2 AND author_kind = 'user' AND author_user_id = $3 FOR UPDATE)";
constexpr std::string_view kDeleteMessage = "DELETE FROM channel_messages WHERE id = $1";
constexpr std::string_view kEditMessage = R"(UPDATE channel_messages SET body = $4, edited_at = now()
 WHERE id = $1 AND channel_id = $2 AND author_kind = $5
   AND CASE WHEN $5 = 'agent' THEN author_agent_id ELSE author_user_id END = $3 RETURNING id)";

Result<std::optional<Channel>> one_channel(Result<std::optional<core::db::Row>> row) {
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<Channel>{};
    return Channel::from_row(**row);
}

}  // namespace

std::string channel_name(std::string_view name) {
    auto rest = core::text::trim(name);
    while (rest.starts_with('#')) rest.remove_prefix(1);
    auto out = core::text::lower(rest);
    std::replace(out.begin(), out.end(), ' ', '-');
    return out;
}

Result<Channel> create_channel_in(Session& s, std::string_view name, const std::optional<std::string>& topic,
                                  const Uuid& creator, const std::optional<Uuid>& org) {
    auto normal = channel_name(name);
    if (normal.empty()) return fail(Error::refusal(std::string(kNeedsName)));
    auto channel = Channel::from_row(NUBO_TRY(s.query_one(kCreate, normal, topic, creator, org)));
    NUBO_TRY(add_member_in(s, channel.id, "user", creator));
    return channel;
}

Result<std::optional<Channel>> find_channel_in(Session& s, const std::optional<Uuid>& org, std::string_view name_or_id) {
    auto text = core::text::trim(name_or_id);
    while (text.starts_with('#')) text.remove_prefix(1);
    return one_channel(s.query_opt(kFind, std::string(text), org));
}

Result<std::optional<Channel>> get_channel_in(Session& s, const Uuid& id) { return one_channel(s.query_opt(kGet, id)); }

Result<void> add_member_in(Session& s, const Uuid& channel, std::string_view member_kind, const Uuid& member) {
    NUBO_TRY(s.exec(kAddMember, channel, std::string(member_kind), member));
    return {};
}

Result<void> remove_member_in(Session& s, const Uuid& channel, std::string_view member_kind, const Uuid& member) {
    NUBO_TRY(s.exec(kRemoveMember, channel, std::string(member_kind), member));
    return {};
}

Result<bool> is_member_in(Session& s, const Uuid& channel, std::string_view member_kind, const Uuid& member) {
    return s.query_scalar<bool>(kIsMember, channel, std::string(member_kind), member);
}

Result<std::vector<Channel>> channels_for_agent_in(Session& s, const Uuid& agent) {
    auto rows = NUBO_TRY(s.query(kForAgent, agent));
    std::vector<Channel> out;
    for (const auto& row : rows) out.push_back(Channel::from_row(row));
    return out;
}

Result<bool> agent_reaches_channel_in(Session& s, const Uuid& channel, const Uuid& agent, bool open_channels) {
    auto row = NUBO_TRY(s.query_opt(kReaches, channel, agent, open_channels));
    return row && row->get<bool>(0);
}

Result<std::vector<ChannelMember>> channel_members_in(Session& s, const Uuid& channel) {
    auto rows = NUBO_TRY(s.query(kMembers, channel));
    std::vector<ChannelMember> out;
    for (const auto& row : rows) out.push_back(ChannelMember::from_row(row));
    return out;
}

Result<std::set<Uuid>> hidden_channels_among_in(Session& s, const std::vector<events::WorldEvent>& events,
                                                const std::optional<Uuid>& user, const std::optional<Uuid>& agent) {
    std::set<Uuid> named;
    for (const auto& event : events)
        if (auto channel = event.channel_id()) named.insert(*channel);
    std::set<Uuid> hidden;
    if (named.empty()) return hidden;
    std::vector<Uuid> ids(named.begin(), named.end());
    auto rows = NUBO_TRY(s.query(kHidden, user, agent, ids));
    for (const auto& row : rows) hidden.insert(row.get<Uuid>("id"));
    return hidden;
}

Result<std::vector<ChannelSummary>> list_channels_in(Session& s, const Uuid& user, const Uuid& org) {
    auto rows = NUBO_TRY(s.query(kList, user, org));
    std::vector<ChannelSummary> out;
    for (const auto& row : rows) out.push_back(ChannelSummary::from_row(row));
    return out;
}

Result<bool> room_poster_ok_in(Session& s, const Uuid& channel, const Uuid& user) {
    return s.query_scalar<bool>(kRoomPoster, channel, user);
}

Result<Channel> open_dm_in(Session& s, const Uuid& me, const Uuid& other, const Uuid& org) {
    if (!NUBO_TRY(s.query_scalar<bool>(kBothMembers, org, me, other))) {
        bool alone_ok = me == other && NUBO_TRY(orgs::is_org_member_in(s, org, me));
        if (!alone_ok) return fail(std::string(kOnlyOrgPeople));
    }
    // Two first opens of one pair take turns, so they end with one channel.
    auto [low, high] = std::minmax(me, other);
    NUBO_TRY(s.advisory_xact_lock("dm:" + core::to_string(org) + ":" + core::to_string(low) + ":" +
                                  core::to_string(high)));
    if (auto found = NUBO_TRY(one_channel(s.query_opt(kFindDm, me, other, org)))) return std::move(*found);
    auto channel = Channel::from_row(NUBO_TRY(s.query_one(kCreateDm, me, org)));
    NUBO_TRY(add_member_in(s, channel.id, "user", me));
    NUBO_TRY(add_member_in(s, channel.id, "user", other));
    return channel;
}

Result<DeleteOutcome> delete_channel_message_in(Session& s, const Uuid& channel, const Uuid& user,
                                                std::int64_t message) {
    auto row = NUBO_TRY(s.query_opt(kLockOwnMessage, message, channel, user));
    if (!row) return DeleteOutcome::not_found;
    if (row->get<std::int32_t>("reply_count") > 0) return DeleteOutcome::has_replies;
    auto reply_to = row->get<std::optional<std::int64_t>>("reply_to");
    NUBO_TRY(s.exec(kDeleteMessage, message));
    auto event = events::NewEvent::make("channel.deleted")
                     .with_payload({{"channel_id", core::to_string(channel)},
                                    {"message_id", message},
                                    {"reply_to", reply_to ? nlohmann::json(*reply_to) : nlohmann::json(nullptr)}});
    event.actor_user_id = user;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return DeleteOutcome::deleted;
}

Result<bool> edit_channel_message_in(Session& s, const Uuid& channel, const MessageAuthor& author, std::int64_t message,
                                     std::string_view body) {
    bool agent = author.kind == MessageAuthor::Kind::agent;
    auto row = NUBO_TRY(s.query_opt(kEditMessage, message, channel, author.id, std::string(body),
                                    std::string(agent ? "agent" : "user")));
    if (!row) return false;
    nlohmann::json payload = {{"channel_id", core::to_string(channel)}, {"message_id", message}};
    if (agent) payload["author_agent_id"] = core::to_string(author.id);
    auto event = events::NewEvent::make("channel.edited").with_payload(std::move(payload));
    if (!agent) event.actor_user_id = author.id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return true;
}

}  // namespace nubo::channels
