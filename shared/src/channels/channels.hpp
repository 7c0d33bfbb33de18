#pragma once
// Channels and who is in them: creating and finding channels, their members, which channels an
// agent reaches and a viewer may not see, a person's channel list, direct messages, who may post
// in a room, and a person's deletes and edits of their own messages. None of these checks who is
// asking unless it says so: the callers decide who may call them.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/channels/channel.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::events {
struct WorldEvent;
}

namespace nubo::channels {

inline constexpr std::string_view kNeedsName = "channel needs a name";
inline constexpr std::string_view kOnlyOrgPeople = "you can only message people in this organization";

// The name as channels keep it: trimmed, without leading "#", lower-cased, each space (U+0020
// only) a "-". "  #General Chat " gives "general-chat"; "# general" gives "-general".
std::string channel_name(std::string_view name);

// An open channel of the organisation (kind "channel") with its creator as a member. A name that
// normalises to nothing is refused with kNeedsName before any statement; a name taken in the
// organisation fails with the database's unique violation.
Result<Channel> create_channel_in(core::db::Session& s, std::string_view name, const std::optional<std::string>& topic,
                                  const Uuid& creator, const std::optional<Uuid>& org);

// By its id (any kind), or by name among the organisation's open and team channels, ignoring
// case and leading "#"; a team channel wins over an open channel of the same name. Nothing
// without an organisation.
Result<std::optional<Channel>> find_channel_in(core::db::Session& s, const std::optional<Uuid>& org,
                                               std::string_view name_or_id);
Result<std::optional<Channel>> get_channel_in(core::db::Session& s, const Uuid& id);

// member_kind is "user" or "agent". Adding a member twice or removing a non-member is no error.
Result<void> add_member_in(core::db::Session& s, const Uuid& channel, std::string_view member_kind, const Uuid& member);
Result<void> remove_member_in(core::db::Session& s, const Uuid& channel, std::string_view member_kind,
                              const Uuid& member);
Result<bool> is_member_in(core::db::Session& s, const Uuid& channel, std::string_view member_kind, const Uuid& member);

// The channels the agent is a member of in its own organisation, by name.
Result<std::vector<Channel>> channels_for_agent_in(core::db::Session& s, const Uuid& agent);

// Whether the agent may read and post in the channel: as a member, as a member of the channel's
// team or the main agent of the team's owner in the channel's organisation, or, when
// `open_channels` is set, because the channel is an open channel. False for no such channel.
Result<bool> agent_reaches_channel_in(core::db::Session& s, const Uuid& channel, const Uuid& agent,
                                      bool open_channels);

// Members with their display names, agents first, each group by name.
Result<std::vector<ChannelMember>> channel_members_in(core::db::Session& s, const Uuid& channel);

// Among the channels the events name, those the viewer (a person, an agent or both) may not see:
// every channel but open ones where the viewer is no member. No query for events naming none.
Result<std::set<Uuid>> hidden_channels_among_in(core::db::Session& s, const std::vector<events::WorldEvent>& events,
                                                const std::optional<Uuid>& user, const std::optional<Uuid>& agent);

// The person's channel list in the organisation: its open channels and the others the person is
// a member of, by kind and name, with unread roots, the last message's time and a dm's peers.
Result<std::vector<ChannelSummary>> list_channels_in(core::db::Session& s, const Uuid& user, const Uuid& org);

// Whether the person may post in the channel: any channel that is no room; a room only for the
// owner of its workspace, an editing member of it, or an owner or admin of the organisation.
Result<bool> room_poster_ok_in(core::db::Session& s, const Uuid& channel, const Uuid& user);

// The direct-message channel of the two people (one, when it is with oneself) in the
// organisation, made with both as members when it does not exist yet. Refused with
// kOnlyOrgPeople unless both belong to the organisation.
Result<Channel> open_dm_in(core::db::Session& s, const Uuid& me, const Uuid& other, const Uuid& org);

enum class DeleteOutcome { deleted, not_found, has_replies };

// Deletes the person's own message of the channel when it has no replies, with "channel.deleted"
// in the same transaction.
Result<DeleteOutcome> delete_channel_message_in(core::db::Session& s, const Uuid& channel, const Uuid& user,
                                                std::int64_t message);

// Who wrote a channel message: a person, or an agent.
struct MessageAuthor {
    enum class Kind { user, agent };
    Kind kind = Kind::user;
    Uuid id{};
};

// Sets the body of the author's own message of the channel, with "channel.edited" in the same
// transaction; false when the author has no such message there.
Result<bool> edit_channel_message_in(core::db::Session& s, const Uuid& channel, const MessageAuthor& author,
                                     std::int64_t message, std::string_view body);

}  // namespace nubo::channels
