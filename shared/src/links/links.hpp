#pragma once
// Message references in texts ("msg:" or "msg=" followed by a message id, the first hex digits of
// one, or "ch" and a channel message number), and the records a referenced message travels in.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nubo::core::db {
class Row;
}

namespace nubo::links {

// A channel message, by its number.
struct ChannelRef {
    std::int64_t id = 0;
    bool operator==(const ChannelRef&) const = default;
};
// An agent message whose id (32 hex digits) starts with these 6 to 32 lower-case digits.
struct PrefixRef {
    std::string prefix;
    bool operator==(const PrefixRef&) const = default;
};
using MessageRef = std::variant<ChannelRef, PrefixRef>;

// Byte ranges [first, second) of the reference tokens in the text, in order. A marker counts only
// when no ASCII letter or digit stands right before it.
std::vector<std::pair<std::size_t, std::size_t>> scan(std::string_view text);

// The reference texts of `scan`, each once (byte for byte), in order, at most kMaxRefs: one text
// never makes a store resolve more links than that.
inline constexpr std::size_t kMaxRefs = 8;
std::vector<std::string> refs_in(std::string_view text);

// "ch" and 1 to 18 digits is a channel message; else, without dashes and lower-cased, 6 to 32 hex
// digits is an id prefix; anything else is no reference.
std::optional<MessageRef> parse_ref(std::string_view token);

// The lowest and highest ids that start with the prefix (at most 32 hex digits).
std::optional<std::pair<Uuid, Uuid>> bounds(std::string_view prefix);

// The first 8 of the id's 32 lower-case hex digits: the short reference of a message.
std::string short_ref(const Uuid& id);
// A reference as texts show it: "ch" and a number unchanged, anything else without hyphens and cut
// to 8 characters.
std::string link_ref(std::string_view ref);

// The text on one line (white space runs become one space) and cut to `limit` characters, with
// "..." after a cut.
std::string excerpt(std::string_view text, std::size_t limit);

// A referenced message as answered to the apps.
struct LinkedMessage {
    std::string ref;   // "ch" and the number, or the whole hyphenated id
    std::string kind;  // "channel" or "agent"
    std::optional<Uuid> agent_id;
    std::optional<Uuid> channel_id;
    std::optional<std::string> channel_name;
    std::optional<std::string> channel_kind;
    std::optional<Uuid> task_id;           // quest-room messages only
    std::optional<std::string> room_kind;  // quest-room messages only
    std::string author;
    std::string author_kind;
    std::optional<std::string> author_emoji;
    std::string excerpt;
    Timestamp created_at{};

    std::string to_json() const;
};

// One hit of an agent's message search.
struct FoundMessage {
    std::string reference;  // "ch" and the number, or the first 8 hex digits of the id
    std::string place;
    std::string author;
    std::string body;
    Timestamp created_at{};

    static FoundMessage from_row(const core::db::Row& row);
};

// A candidate agent message while a reference is resolved.
struct ThreadRow {
    Uuid id{};
    Uuid agent_id{};
    std::string author_kind;
    std::string author;
    std::optional<std::string> author_emoji;
    std::string body;
    Timestamp created_at{};
    bool scoped = false;  // in the conversation of, or written by, the agent resolving it
    std::optional<Uuid> task_id;
    std::optional<std::string> room_kind;

    static ThreadRow from_row(const core::db::Row& row);
};

// A channel message while a reference is resolved.
struct ChannelRow {
    std::int64_t id = 0;
    Uuid channel_id{};
    std::string channel_name;
    std::string channel_kind;
    std::string author_kind;
    std::string author;
    std::optional<std::string> author_emoji;
    std::string body;
    Timestamp created_at{};

    static ChannelRow from_row(const core::db::Row& row);
};

}  // namespace nubo::links
