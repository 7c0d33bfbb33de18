#pragma once
// Quest rooms: their members, who a room reaches and how that reach is stamped into a room's
// events, adding a member, and the readers of the room facts an event carries.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/orgs/role.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::rooms {

// One member of a room: a person, an agent or a session working on the quest.
struct RoomMember {
    Uuid quest_id{};
    std::string member_kind{};  // "person", "agent" or "session"
    Uuid member_id{};
    std::string role{};
    std::optional<std::string> name{};
    std::optional<Uuid> added_by{};
    std::string added_by_kind{};
    Timestamp added_at{};
    bool is_default = false;  // a member the room has by itself, not by a row of its own
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    // Filled by with_aliases.
    Uuid id{};
    std::string kind{};
    std::optional<Uuid> agent_id{};
    std::optional<Uuid> user_id{};
    std::optional<Uuid> session_id{};

    static RoomMember from_row(const core::db::Row& row);
    RoomMember with_aliases() &&;
    void write_json(core::json::ObjectWriter& w) const;
};

// A room's asking settings as the apps see them.
struct RoomAskingView {
    std::string mode{};
    std::optional<std::int16_t> crew_size{};
    std::string per_run{};
    std::string per_quest{};
    std::int64_t asked = 0;

    void write_json(core::json::ObjectWriter& w) const;
};

// Who a room reaches; computed, never stored.
struct RoomReach {
    std::vector<Uuid> people{};  // persons in the room in their own right
    std::optional<Uuid> task_id{};
    std::optional<Uuid> lead{};
    bool lead_public = false;
    std::optional<Uuid> owner_user_id{};  // the lead's owner, else the quest's person
    std::optional<Uuid> user_id{};        // the quest's person

    // Makes the lead the event's agent when it has none, and stamps "owner_user_id", "audience"
    // and "room" into an object payload, so that event routing knows who may read it.
    events::NewEvent scope(events::NewEvent event) const;
};

// The reach of the quest's room; the empty reach for an unknown quest.
Result<RoomReach> room_reach_in(core::db::Session& s, const Uuid& quest);

// Adds the member and appends a quiet "room.member_added" stamped with the room's reach; false,
// with nothing appended, when the member is already there.
Result<bool> add_member_in(core::db::Session& s, const Uuid& quest, std::string_view kind, const Uuid& member,
                           std::string_view role, const std::optional<Uuid>& added_by, std::string_view added_by_kind,
                           const std::optional<std::string>& name);

// The payload's "part_task_id".
std::optional<Uuid> scoped_part(const events::WorldEvent& event);
// The part of `quest` the event is about: its "part_task_id", else its own quest when that is
// another one.
std::optional<Uuid> event_part(const events::WorldEvent& event, const Uuid& quest);
// The payload's "room" "task_id".
std::optional<Uuid> scoped_room(const events::Json& payload);
// The payload carries a "room" object.
bool scoped_event(const events::WorldEvent& event);
// Whether the room the event carries is open to the viewer; none when it carries no room.
std::optional<bool> room_open_to(const events::WorldEvent& event, const Uuid& viewer, orgs::Role role,
                                 const std::set<Uuid>& own_agents);

// A LIKE pattern matching any text that holds the quest's id.
std::string quest_pattern(const Uuid& quest);

}  // namespace nubo::rooms
