#include "shared/src/channels/channel.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "shared/src/channels/mentions.hpp"

namespace nubo::channels {

const std::string_view kMessageSelect = R"(SELECT m.id, m.channel_id, m.author_kind, m.author_user_id, m.author_agent_id,
       COALESCE(a.name, u.name, u.email, 'system') AS author_name, a.avatar_emoji AS author_emoji,
       m.body, m.mentions, m.created_at, m.meta, m.edited_at, m.reply_to, m.reply_count, m.last_reply_at,
       CASE WHEN m.reply_count > 0 THEN (
           SELECT jsonb_agg(jsonb_build_object('kind', p.kind, 'user_id', p.user_id, 'agent_id', p.agent_id,
                                               'name', p.name, 'look', p.look, 'emoji', p.emoji) ORDER BY p.at DESC)
             FROM (SELECT r.author_kind AS kind, r.author_user_id AS user_id, r.author_agent_id AS agent_id,
                          COALESCE(ra.name, ru.name, split_part(ru.email, '@', 1)) AS name,
                          ra.look AS look, ra.avatar_emoji AS emoji, max(r.created_at) AS at
                     FROM channel_messages r
                     LEFT JOIN agent_profiles ra ON ra.id = r.author_agent_id
                     LEFT JOIN users ru ON ru.id = r.author_user_id
                    WHERE r.reply_to = m.id
                    GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY at DESC LIMIT 4) p
       ) END AS reply_authors,
       CASE WHEN m.author_kind = 'user' THEN COALESCE((SELECT jsonb_agg(s.agent_id ORDER BY s.seen_at)
                                                        FROM channel_message_seen s WHERE s.message_id = m.id),
                                                       '[]'::jsonb)
            ELSE '[]'::jsonb END AS seen_by
  FROM channel_messages m
  LEFT JOIN agent_profiles a ON a.id = m.author_agent_id
  LEFT JOIN users u ON u.id = m.author_user_id
)";

Channel Channel::from_row(const core::db::Row& row) {
    return Channel{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .topic = row.get_opt<std::string>("topic"),
        .kind = row.get<std::string>("kind"),
        .created_at = row.get<Timestamp>("created_at"),
        .org_id = row.get_if_selected<Uuid>("org_id"),
    };
}

void Channel::write_json(core::json::ObjectWriter& w) const {
    w.uuid("id", id)
        .string("name", name)
        .field("topic", topic)
        .string("kind", kind)
        .timestamp("created_at", created_at)
        .uuid("org_id", org_id);
}

ChannelMessage ChannelMessage::from_row(const core::db::Row& row) {
    ChannelMessage m;
    m.id = row.get<std::int64_t>("id");
    m.channel_id = row.get<Uuid>("channel_id");
    m.author_kind = row.get<std::string>("author_kind");
    m.author_user_id = row.get_opt<Uuid>("author_user_id");
    m.author_agent_id = row.get_opt<Uuid>("author_agent_id");
    m.author_name = row.get_opt<std::string>("author_name");
    m.author_emoji = row.get_opt<std::string>("author_emoji");
    m.body = row.get<std::string>("body");
    m.mentions = row.get<nlohmann::json>("mentions");
    m.created_at = row.get<Timestamp>("created_at");
    m.meta = row.get<nlohmann::json>("meta");
    m.edited_at = row.get_opt<Timestamp>("edited_at");
    m.reply_to = row.get_if_selected<std::int64_t>("reply_to");
    m.reply_count = row.get_if_selected<std::int32_t>("reply_count").value_or(0);
    m.last_reply_at = row.get_if_selected<Timestamp>("last_reply_at");
    m.reply_authors = row.get_if_selected<nlohmann::json>("reply_authors");
    m.seen_by = row.get_if_selected<nlohmann::json>("seen_by").value_or(nullptr);
    return m;
}

void ChannelMessage::write_json(core::json::ObjectWriter& w) const {
    w.integer("id", id)
        .uuid("channel_id", channel_id)
        .string("author_kind", author_kind)
        .uuid("author_user_id", author_user_id)
        .uuid("author_agent_id", author_agent_id)
        .field("author_name", author_name)
        .field("author_emoji", author_emoji)
        .string("body", body)
        .value("mentions", mentions)
        .timestamp("created_at", created_at)
        .value("meta", meta)
        .field("edited_at", edited_at)
        .field("reply_to", reply_to)
        .integer("reply_count", reply_count)
        .field("last_reply_at", last_reply_at)
        .field("reply_authors", reply_authors)
        .value("seen_by", seen_by);
}

ChannelSummary ChannelSummary::from_row(const core::db::Row& row) {
    return ChannelSummary{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .topic = row.get_opt<std::string>("topic"),
        .kind = row.get<std::string>("kind"),
        .member = row.get<bool>("member"),
        .unread = row.get<std::int64_t>("unread"),
        .last_message_at = row.get_opt<Timestamp>("last_message_at"),
        .peers = row.get_opt<std::string>("peers"),
        .peer_id = row.get_if_selected<Uuid>("peer_id"),
    };
}

void ChannelSummary::write_json(core::json::ObjectWriter& w) const {
    w.uuid("id", id)
        .string("name", name)
        .field("topic", topic)
        .string("kind", kind)
        .boolean("member", member)
        .integer("unread", unread)
        .field("last_message_at", last_message_at)
        .field("peers", peers)
        .uuid("peer_id", peer_id);
}

ChannelMember ChannelMember::from_row(const core::db::Row& row) {
    return ChannelMember{
        .member_kind = row.get<std::string>("member_kind"),
        .member_id = row.get<Uuid>("member_id"),
        .name = row.get<std::string>("name"),
        .emoji = row.get_opt<std::string>("emoji"),
    };
}

void ChannelMember::write_json(core::json::ObjectWriter& w) const {
    w.string("member_kind", member_kind).uuid("member_id", member_id).string("name", name).field("emoji", emoji);
}

std::string channel_line(const Channel& channel) {
    auto line = "- #" + channel.name + " (" + core::to_string(channel.id) + ")";
    if (channel.topic) line += ": " + *channel.topic;
    return line;
}

namespace {

std::string line(const ChannelMessage& m, const char* time_format) {
    return "[msg:ch" + std::to_string(m.id) + "] " + core::format_utc(m.created_at, time_format) + " " +
           speaker(m.author_kind, m.author_name) + ": " + m.body;
}

}  // namespace

std::string message_line(const ChannelMessage& message) {
    auto out = line(message, "%H:%M");
    if (message.reply_count == 1) out += " (1 reply, read_thread to see it)";
    else if (message.reply_count > 1)
        out += " (" + std::to_string(message.reply_count) + " replies, read_thread to see them)";
    return out;
}

std::string thread_line(const ChannelMessage& message) { return line(message, "%b %d %H:%M"); }

std::string speaker(std::string_view author_kind, const std::optional<std::string>& author_name) {
    std::string name = author_name.value_or("");
    if (author_kind == "user") {
        auto h = person_handle(name);
        if (!h.empty()) return name + " (@" + h + ")";
    }
    return name;
}

}  // namespace nubo::channels
