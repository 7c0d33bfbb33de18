#include "shared/src/channels/messages.hpp"

#include "core/db/session.hpp"

#include <algorithm>
#include <string>

namespace nubo::channels {

namespace {

using core::db::Session;

std::string message_sql(std::string_view rest) {
    std::string sql(kMessageSelect);
    sql += rest;
    return sql;
}

const std::string kPageAfter =
    message_sql("WHERE m.channel_id = $1 AND m.reply_to IS NULL AND m.id > $2 ORDER BY m.id LIMIT $3");
const std::string kPageBefore =
    message_sql("WHERE m.channel_id = $1 AND m.reply_to IS NULL AND m.id < $2 ORDER BY m.id DESC LIMIT $3");
const std::string kPageLatest = message_sql("WHERE m.channel_id = $1 AND m.reply_to IS NULL ORDER BY m.id DESC LIMIT $2");
// The reply to include sorts first so that the limit keeps it; the rest are the newest.
const std::string kReplies = message_sql(
    "WHERE m.channel_id = $1 AND m.reply_to = $2 ORDER BY (m.id = $4) DESC NULLS LAST, m.id DESC LIMIT $3");
const std::string kRoot = message_sql("WHERE m.channel_id = $1 AND m.id = $2 AND m.reply_to IS NULL");
const std::string kById = message_sql("WHERE m.id = $1");

constexpr std::string_view kThreadRoot =
    "SELECT COALESCE(reply_to, id) FROM channel_messages WHERE id = $1 AND channel_id = $2";

constexpr std::string_view kOpenThread = R"(SELECT CASE
         WHEN kind = 'channel.mention' THEN (payload->>'reply_to')::bigint
         ELSE (payload->'clarification_channel'->>'root_id')::bigint
       END
  FROM agent_inbox
 WHERE agent_id = $1 AND status = 'processing' AND (
       (kind = 'channel.mention' AND payload->>'channel_id' = $2::text AND payload ? 'reply_to')
    OR (kind = 'message' AND payload->>'from_owner' = 'true'
        AND payload ? 'clarification_continuation'
        AND payload->'clarification_channel'->>'channel_id' = $2::text)
 )
 ORDER BY id DESC LIMIT 1)";

constexpr std::string_view kRaiseRead = R"(INSERT INTO channel_reads (user_id, channel_id, last_read_id) VALUES ($1, $2, $3)
ON CONFLICT (user_id, channel_id) DO UPDATE SET last_read_id = GREATEST(channel_reads.last_read_id, $3))";
// A notification's message number comes from the payload of the event that raised it, and only
// counts when it is 1 to 18 digits, so the cast can never fail.
constexpr std::string_view kClearMentions = R"(UPDATE world_notifications n SET cleared_at = NOW()
  FROM world_events e
 WHERE n.user_id = $1 AND n.kind = 'mention' AND n.ref = $2::text AND n.cleared_at IS NULL
   AND e.seq = n.event_seq
   AND CASE WHEN e.payload->>'message_id' ~ '^[0-9]{1,18}$' THEN (e.payload->>'message_id')::bigint END <= $3)";

template <class... A>
Result<std::vector<ChannelMessage>> messages(Session& s, const std::string& sql, const A&... args) {
    auto rows = NUBO_TRY(s.query(sql, args...));
    std::vector<ChannelMessage> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(ChannelMessage::from_row(row));
    return out;
}

}  // namespace

Result<std::vector<ChannelMessage>> channel_messages_page_in(Session& s, const Uuid& channel,
                                                             const std::optional<std::int64_t>& after,
                                                             const std::optional<std::int64_t>& before,
                                                             std::int64_t limit) {
    if (after) return messages(s, kPageAfter, channel, *after, limit);
    auto out = before ? NUBO_TRY(messages(s, kPageBefore, channel, *before, limit))
                      : NUBO_TRY(messages(s, kPageLatest, channel, limit));
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<ChannelMessage>> channel_messages_in(Session& s, const Uuid& channel,
                                                        const std::optional<std::int64_t>& after, std::int64_t limit) {
    return channel_messages_page_in(s, channel, after, std::nullopt, limit);
}

Result<std::vector<ChannelMessage>> channel_thread_with_reply_in(Session& s, const Uuid& channel, std::int64_t root,
                                                                 std::int64_t limit,
                                                                 const std::optional<std::int64_t>& include) {
    auto replies = NUBO_TRY(messages(s, kReplies, channel, root, limit, include));
    std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    auto top = NUBO_TRY(messages(s, kRoot, channel, root));
    if (!top.empty()) replies.insert(replies.begin(), std::move(top.front()));
    return replies;
}

Result<std::vector<ChannelMessage>> channel_thread_in(Session& s, const Uuid& channel, std::int64_t root,
                                                      std::int64_t limit) {
    return channel_thread_with_reply_in(s, channel, root, limit, std::nullopt);
}

Result<std::optional<std::int64_t>> channel_thread_root_in(Session& s, const Uuid& channel, std::int64_t message) {
    auto row = NUBO_TRY(s.query_opt(kThreadRoot, message, channel));
    if (!row) return std::optional<std::int64_t>{};
    return row->get<std::int64_t>(0);
}

Result<std::optional<ChannelMessage>> channel_message_in(Session& s, std::int64_t id) {
    auto found = NUBO_TRY(messages(s, kById, id));
    if (found.empty()) return std::optional<ChannelMessage>{};
    return std::move(found.front());
}

Result<std::optional<std::int64_t>> open_channel_thread_in(Session& s, const Uuid& agent, const Uuid& channel) {
    auto row = NUBO_TRY(s.query_opt(kOpenThread, agent, channel));
    if (!row) return std::optional<std::int64_t>{};
    return row->get<std::optional<std::int64_t>>(0);
}

Result<void> mark_channel_read_in(Session& s, const Uuid& user, const Uuid& channel, std::int64_t last_read) {
    NUBO_TRY(s.exec(kRaiseRead, user, channel, last_read));
    NUBO_TRY(s.exec(kClearMentions, user, channel, last_read));
    return {};
}

}  // namespace nubo::channels
