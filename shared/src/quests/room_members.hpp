#pragma once
// Who is in a quest room and who may do what there: the members by rule (the room owner, the
// lead agent, the quest's working sessions) and the added ones, the room owner, board editors,
// posters limited to the room's own agents, and adding and removing members.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/rooms/rooms.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

inline constexpr std::string_view kAlreadyMember = "already a member";
inline constexpr std::string_view kOwnersAgentsOnly = "Only agents of the quest's owner can join its room";

// The lead agent's owner, else the quest's person; none for no quest.
Result<std::optional<Uuid>> room_owner_in(core::db::Session& s, const Uuid& quest);
// The members of the quest's room: by rule first, then the added ones, each by time added.
Result<std::vector<rooms::RoomMember>> room_members_in(core::db::Session& s, const Uuid& quest);
// The members that callers seeing only `agents` may see: people, the lead, those agents and their
// sessions.
Result<std::vector<rooms::RoomMember>> room_members_for_in(core::db::Session& s, const Uuid& room,
                                                           const std::vector<Uuid>& agents);
// The person edits a canvas board of the quest's room.
Result<bool> room_board_editor_in(core::db::Session& s, const Uuid& quest, const Uuid& person);
// None when the viewer may not open the room; true when they reach it only as a member or through
// a board, so that they may address only the room's own agents.
Result<std::optional<bool>> room_post_member_only_in(core::db::Session& s, const Uuid& quest,
                                                     const orgs::Viewer& viewer);
// The person is an added person member of the room.
Result<bool> is_room_person_in(core::db::Session& s, const Uuid& room, const Uuid& person);
// The ids of the agents of the room: its lead and its agent members.
Result<std::vector<Uuid>> room_agent_ids_in(core::db::Session& s, const Uuid& room);

struct NewRoomMember {
    std::string kind{};  // "agent" or "person"
    Uuid id{};
    std::optional<std::string> role{};  // "guest" by default
    Uuid added_by{};
};

// Adds the member to the room of the quest with its quiet "room.member_added"; the refusals are
// sentences for the person (kAlreadyMember among them).
Result<rooms::RoomMember> add_room_member_in(core::db::Session& s, const Uuid& quest, const NewRoomMember& member);
// Removes an added member with its quiet "room.member_removed"; false when there was none. A
// member by rule is refused.
Result<bool> remove_room_member_in(core::db::Session& s, const Uuid& quest, const std::string& kind, const Uuid& member);

}  // namespace nubo::quests
