#pragma once
// Typing indicators: where a turn's "typing" shows (a person's thread with the agent, or a channel
// and reply thread) and the live signals that switch it on and off.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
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

namespace nubo::typing {

// The thread of one person with the agent.
struct ThreadPlace {
    Uuid user_id{};
    bool operator==(const ThreadPlace&) const = default;
};

// A channel, or a reply thread in it (the id of its root channel message).
struct ChannelPlace {
    Uuid channel_id{};
    std::optional<std::int64_t> reply_to;
    bool operator==(const ChannelPlace&) const = default;
};

using TypingPlace = std::variant<ThreadPlace, ChannelPlace>;

// Where an aside shows the indicator, from its metadata's "origin": a channel (and reply thread)
// or the thread of the person who asked ("user_id"); none otherwise.
std::optional<TypingPlace> aside_place(const nlohmann::json& meta);

// Where a turn over these items shows the indicator: the thread of `thread_user` when some item
// is a message a person wrote (and not a subscription), then each mentioned channel once.
std::vector<TypingPlace> places(const std::optional<Uuid>& thread_user, const std::vector<inbox::InboxItem>& items);

// The payload of one typing signal; quiet, so that nothing treats it as work.
nlohmann::json payload(std::string_view agent_name, const TypingPlace& place, bool typing);

// Sends the indicator to each place in order, as "agent.typing" live signals of the agent's
// organisation; they leave together when the caller's transaction commits.
Result<void> set_typing_in(core::db::Session& s, const agents::WorldAgent& agent, const std::vector<TypingPlace>& places,
                           bool typing, const std::optional<Uuid>& run_id, const std::optional<Uuid>& session_id);

// The places of a turn: the guest's thread when the turn is made only of one guest's messages,
// else the owner's; then the mentioned channels. A turn that must show its indicator when the
// guest cannot be read uses places(agent.owner_user_id, items).
Result<std::vector<TypingPlace>> turn_typing_places_in(core::db::Session& s, const agents::WorldAgent& agent,
                                                       const std::vector<inbox::InboxItem>& items);

}  // namespace nubo::typing
