#pragma once
// The channel records: a channel, one of its messages (with the author's display data, the reply
// summary and who has seen it), a line of a person's channel list and a member; the one select
// through which every message query reads messages; and the lines that agents' tool results show.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::channels {

// "channel" (open to the organisation), "dm", "team" or "room".
struct Channel {
    Uuid id{};
    std::string name;
    std::optional<std::string> topic;
    std::string kind;
    Timestamp created_at{};
    std::optional<Uuid> org_id;  // none when the query did not select it

    static Channel from_row(const core::db::Row& row);
    // The six members in field order; a caller may write its own members after them.
    void write_json(core::json::ObjectWriter& w) const;
};

// The columns of every statement that returns a Channel (a table may be named before each, "c.").
inline constexpr std::string_view kChannelColumns = "id, name, topic, kind, created_at, org_id";

struct ChannelMessage {
    std::int64_t id = 0;
    Uuid channel_id{};
    std::string author_kind;  // "user", "agent" or "system"
    std::optional<Uuid> author_user_id;
    std::optional<Uuid> author_agent_id;
    std::optional<std::string> author_name;
    std::optional<std::string> author_emoji;
    std::string body;
    nlohmann::json mentions;
    Timestamp created_at{};
    nlohmann::json meta;
    std::optional<Timestamp> edited_at;
    // These five take their defaults when the query does not select them.
    std::optional<std::int64_t> reply_to;
    std::int32_t reply_count = 0;
    std::optional<Timestamp> last_reply_at;
    std::optional<nlohmann::json> reply_authors;
    nlohmann::json seen_by;

    static ChannelMessage from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// Messages with their author's name and emoji, the four newest repliers of a thread root and the
// agents that have seen a person's message, in order. The messages are `m`: callers append their
// WHERE, ORDER BY and LIMIT.
extern const std::string_view kMessageSelect;

// One line of a person's channel list.
struct ChannelSummary {
    Uuid id{};
    std::string name;
    std::optional<std::string> topic;
    std::string kind;
    bool member = false;
    std::int64_t unread = 0;
    std::optional<Timestamp> last_message_at;
    std::optional<std::string> peers;  // a dm's other people
    std::optional<Uuid> peer_id;       // none when the query did not select it

    static ChannelSummary from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct ChannelMember {
    std::string member_kind;  // "user" or "agent"
    Uuid member_id{};
    std::string name;
    std::optional<std::string> emoji;  // agents only

    static ChannelMember from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// "- #name (id)", with ": topic" when there is one.
std::string channel_line(const Channel& channel);
// "[msg:chN] HH:MM speaker: body", with a note of the replies a thread root has.
std::string message_line(const ChannelMessage& message);
// "[msg:chN] Mon DD HH:MM speaker: body".
std::string thread_line(const ChannelMessage& message);
// The author as tool results show them: the name, and for a person "(@handle)" after it.
std::string speaker(std::string_view author_kind, const std::optional<std::string>& author_name);

}  // namespace nubo::channels
