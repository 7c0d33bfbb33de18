#pragma once
// What a batch of an agent's inbox work has seen: the messages of its own conversation and the
// channel posts that woke it, marked once each and announced as "agent.seen".
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::inbox {
struct InboxItem;
}

namespace nubo::seen {

// Each list without repeats, in first-seen order.
struct Seen {
    std::vector<Uuid> messages;                                // agent message ids
    std::vector<std::pair<Uuid, std::int64_t>> channel_posts;  // (channel, message number)

    // A "message" item adds its payload's message_id (a UUID), a "channel.mention" its channel_id
    // and message_id (a whole number); items whose payload is "subscribed" add nothing.
    void add(std::string_view kind, const nlohmann::json& payload);
};

// Items are anything with `kind` and `payload` (inbox items, guest items).
template <class Items>
Seen seen_in(const Items& items) {
    Seen out;
    for (const auto& item : items) out.add(item.kind, item.payload);
    return out;
}

// Marks what the items cover as seen by the agent: its own messages not yet seen, announced to
// the person whose thread holds them (the agent's owner when none does), then the channel posts
// of each channel, announced per channel. Only marks made now are announced, so a repeat
// announces nothing.
Result<void> mark_seen_of_in(core::db::Session& s, const agents::WorldAgent& agent,
                             const std::vector<inbox::InboxItem>& items);

}  // namespace nubo::seen
