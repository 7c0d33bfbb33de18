#include "shared/src/quests/room_asking.hpp"

namespace nubo::quests {

namespace {

// Every parent column is NULL when the quest has no parent or its parent is a team quest.
constexpr std::string_view kRoomAsking = R"sql(
    SELECT t.parent_task_id, t.asking, t.crew_size, a.asking AS agent_asking, t.assigned_agent_id,
           p.asking AS parent_asking, p.crew_size AS parent_crew_size, pa.asking AS parent_agent_asking,
           p.assigned_agent_id AS parent_agent_id
      FROM agent_tasks t
      LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
      LEFT JOIN agent_tasks p ON p.id = t.parent_task_id AND p.team_id IS NULL
      LEFT JOIN agent_profiles pa ON pa.id = p.assigned_agent_id
     WHERE t.id = $1)sql";

constexpr std::int16_t kDefaultCrewSize = 3;
constexpr std::string_view kOff = "off";

}  // namespace

Asking resolve_asking(const std::optional<std::string>& setting, std::string_view fallback) {
    if (setting) {
        if (auto own = parse_asking(*setting)) return *own;
    }
    return parse_asking(fallback).value_or(Asking::off);
}

Result<std::optional<RoomAsking>> room_asking_in(core::db::Session& s, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kRoomAsking, quest));
    if (!row) return std::optional<RoomAsking>{};
    auto parent = row->get_opt<Uuid>("parent_task_id");
    auto own = row->get_opt<std::string>("asking");
    auto parent_own = row->get_opt<std::string>("parent_asking");

    RoomAsking room;
    room.quest_id = quest;
    bool crew_part = parent && resolve_asking(parent_own, row->get_opt<std::string>("parent_agent_asking")
                                                              .value_or(std::string(kOff))) == Asking::crew;
    if (crew_part) {
        room.crew = true;
        room.crew_size = row->get_opt<std::int16_t>("parent_crew_size").value_or(kDefaultCrewSize);
        room.room_id = *parent;
        room.lead = row->get_opt<Uuid>("parent_agent_id");
        room.mode = own ? parse_asking(*own).value_or(Asking::crew) : Asking::crew;
        return room;
    }
    room.mode = resolve_asking(own ? own : parent_own,
                               row->get_opt<std::string>("agent_asking").value_or(std::string(kOff)));
    room.crew = room.mode == Asking::crew;
    room.crew_size = row->get_opt<std::int16_t>("crew_size").value_or(kDefaultCrewSize);
    room.room_id = quest;
    room.lead = row->get_opt<Uuid>("assigned_agent_id");
    return room;
}

Result<Uuid> room_of_in(core::db::Session& s, const Uuid& quest) {
    auto room = NUBO_TRY(room_asking_in(s, quest));
    return room ? room->room_id : quest;
}

}  // namespace nubo::quests
