#pragma once
// Posting in a channel: the one operation that writes a channel message or thread reply. It
// resolves who the message addresses ("@" mentions of agents and people, the thread's last agent,
// the team's lead, "@channel" and "@here"), stores the message with its mentions and its
// "channel.message" event in one transaction, then wakes each addressed agent with a
// "channel.mention" inbox item that carries the message and a short transcript. Posts by agents
// wake other agents only within limits. It checks no access: callers look the channel up and
// decide who may post.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/channels/channel.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::world {
class WorldStore;
}

namespace nubo::channels {

inline constexpr std::string_view kNotInChannel = "that message is not in this channel";
inline constexpr std::string_view kEmptyMessage = "empty message";

// Agents one "@channel" or "@here" of a person adds at most.
inline constexpr std::size_t kMaxBroadcast = 24;
// Within kWakeWindowMinutes, an agent with more than kMaxAgentWakes mentions by agents is not
// woken by another agent, and a team channel with more than kMaxTeamWakes such mentions wakes
// nobody on an agent's post.
inline constexpr std::int64_t kMaxAgentWakes = 5;
inline constexpr std::int64_t kMaxTeamWakes = 19;
inline constexpr int kWakeWindowMinutes = 10;
// Lines of the transcript a woken agent gets.
inline constexpr std::int64_t kTranscriptLines = 12;

struct ChannelAuthor {
    enum class Kind { user, agent };
    Kind kind = Kind::user;
    Uuid id{};

    static ChannelAuthor person(const Uuid& user) { return {Kind::user, user}; }
    static ChannelAuthor agent(const Uuid& agent) { return {Kind::agent, agent}; }
    bool is_agent() const { return kind == Kind::agent; }
    // "user" or "agent", as author_kind.
    std::string_view kind_text() const { return is_agent() ? "agent" : "user"; }
};

// Stores the message and wakes whom it addresses; returns it as stored. The meta (null for none)
// is kept with the message; it may carry "attachments" (a non-empty array makes an empty text
// acceptable), "links", "quote", "spoken" and "no_wake". A reply to a reply joins the same thread.
// Refused with kNotInChannel or kEmptyMessage, nothing written. Once the message is stored it
// stays: a failed wake returns its error, with the agents woken before it keeping their items.
core::Task<Result<ChannelMessage>> post_channel_reply(const world::WorldStore& store, Channel channel,
                                                      ChannelAuthor author, std::string text, nlohmann::json meta,
                                                      std::optional<std::int64_t> reply_to);

}  // namespace nubo::channels
