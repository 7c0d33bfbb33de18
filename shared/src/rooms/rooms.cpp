#include "shared/src/rooms/rooms.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/events/emit.hpp"

#include <algorithm>

namespace nubo::rooms {

namespace {

using events::Json;

constexpr std::string_view kReach = R"sql(
SELECT t.assigned_agent_id AS lead,
       COALESCE(a.visibility = 'public', FALSE) AS lead_public,
       COALESCE(a.owner_user_id, t.user_id) AS owner_user_id,
       t.user_id,
       ARRAY(SELECT rm.member_id FROM quest_room_members rm
              WHERE rm.quest_id = t.id AND rm.member_kind = 'person'
             UNION
             SELECT wm.user_id FROM world_report_members wm JOIN world_reports wr ON wr.id = wm.report_id
              WHERE wr.kind = 'canvas' AND wr.org_id = t.org_id
                AND wr.owner_user_id = COALESCE(a.owner_user_id, t.user_id)
                AND (wr.task_id = t.id OR wr.task_id = t.parent_task_id)) AS people
  FROM agent_tasks t LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
 WHERE t.id = $1)sql";

constexpr std::string_view kAddMember =
    "INSERT INTO quest_room_members (quest_id, member_kind, member_id, role, added_by, added_by_kind)"
    " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING";

std::optional<Uuid> uuid_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return core::parse_uuid(it->get_ref<const std::string&>());
}

Json uuid_or_null(const std::optional<Uuid>& id) { return id ? Json(core::to_string(*id)) : Json(nullptr); }

}  // namespace

RoomMember RoomMember::from_row(const core::db::Row& row) {
    RoomMember m;
    m.quest_id = row.get<Uuid>("quest_id");
    m.member_kind = row.get<std::string>("member_kind");
    m.member_id = row.get<Uuid>("member_id");
    m.role = row.get<std::string>("role");
    m.name = row.get_opt<std::string>("name");
    m.added_by = row.get_opt<Uuid>("added_by");
    m.added_by_kind = row.get<std::string>("added_by_kind");
    m.added_at = row.get<Timestamp>("added_at");
    m.is_default = row.get<bool>("default");
    m.cli = row.get_opt<std::string>("cli");
    m.model = row.get_opt<std::string>("model");
    return m;
}

RoomMember RoomMember::with_aliases() && {
    id = member_id;
    kind = member_kind;
    if (member_kind == "person") user_id = member_id;
    else if (member_kind == "agent") agent_id = member_id;
    else session_id = member_id;
    return std::move(*this);
}

void RoomMember::write_json(core::json::ObjectWriter& w) const {
    w.uuid("quest_id", quest_id)
        .string("member_kind", member_kind)
        .uuid("member_id", member_id)
        .string("role", role)
        .field("name", name)
        .uuid("added_by", added_by)
        .string("added_by_kind", added_by_kind)
        .timestamp("added_at", added_at)
        .boolean("default", is_default)
        .field("cli", cli)
        .field("model", model)
        .uuid("id", id)
        .string("kind", kind);
    if (agent_id) w.uuid("agent_id", *agent_id);
    if (user_id) w.uuid("user_id", *user_id);
    if (session_id) w.uuid("session_id", *session_id);
}

void RoomAskingView::write_json(core::json::ObjectWriter& w) const {
    w.string("mode", mode);
    if (crew_size) w.integer("crew_size", *crew_size);
    else w.null("crew_size");
    w.string("per_run", per_run).string("per_quest", per_quest).integer("asked", asked);
}

events::NewEvent RoomReach::scope(events::NewEvent event) const {
    if (lead && !event.agent_id) event.agent_id = lead;
    if (!event.payload.is_object()) return event;
    if (owner_user_id) event.payload["owner_user_id"] = core::to_string(*owner_user_id);
    std::vector<Uuid> audience;
    auto add = [&](const Uuid& id) {
        if (std::find(audience.begin(), audience.end(), id) == audience.end()) audience.push_back(id);
    };
    if (owner_user_id) add(*owner_user_id);
    if (user_id) add(*user_id);
    for (const auto& id : people) add(id);
    auto list = Json::array();
    for (const auto& id : audience) list.push_back(core::to_string(id));
    event.payload["audience"] = list;
    event.payload["room"] = {
        {"task_id", uuid_or_null(task_id)},
        {"people", list},
        {"lead", uuid_or_null(lead)},
        {"lead_public", lead_public},
    };
    return event;
}

Result<RoomReach> room_reach_in(core::db::Session& s, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kReach, quest));
    if (!row) return RoomReach{};
    return RoomReach{
        .people = row->get<std::vector<Uuid>>("people"),
        .task_id = quest,
        .lead = row->get_opt<Uuid>("lead"),
        .lead_public = row->get<bool>("lead_public"),
        .owner_user_id = row->get_opt<Uuid>("owner_user_id"),
        .user_id = row->get_opt<Uuid>("user_id"),
    };
}

Result<bool> add_member_in(core::db::Session& s, const Uuid& quest, std::string_view kind, const Uuid& member,
                           std::string_view role, const std::optional<Uuid>& added_by, std::string_view added_by_kind,
                           const std::optional<std::string>& name) {
    if (NUBO_TRY(s.exec(kAddMember, quest, kind, member, role, added_by, added_by_kind)) == 0) return false;
    auto reach = NUBO_TRY(room_reach_in(s, quest));
    auto event = events::NewEvent::make("room.member_added")
                     .with_payload({
                         {"task_id", core::to_string(quest)},
                         {"member_kind", kind},
                         {"member_id", core::to_string(member)},
                         {"role", role},
                         {"name", name ? Json(*name) : Json(nullptr)},
                         {"quiet", true},
                     });
    event.task_id = quest;
    NUBO_TRY(events::emit_in(s, reach.scope(std::move(event)), std::nullopt));
    return true;
}

std::optional<Uuid> scoped_part(const events::WorldEvent& event) { return uuid_at(event.payload, "part_task_id"); }

std::optional<Uuid> event_part(const events::WorldEvent& event, const Uuid& quest) {
    if (auto part = scoped_part(event)) return part;
    if (event.task_id && *event.task_id != quest) return event.task_id;
    return std::nullopt;
}

std::optional<Uuid> scoped_room(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto room = payload.find("room");
    if (room == payload.end()) return std::nullopt;
    return uuid_at(*room, "task_id");
}

bool scoped_event(const events::WorldEvent& event) {
    if (!event.payload.is_object()) return false;
    auto room = event.payload.find("room");
    return room != event.payload.end() && room->is_object();
}

std::optional<bool> room_open_to(const events::WorldEvent& event, const Uuid& viewer, orgs::Role role,
                                 const std::set<Uuid>& own_agents) {
    if (!scoped_event(event)) return std::nullopt;
    const auto& room = event.payload["room"];
    auto lead = uuid_at(room, "lead");
    auto open = room.find("lead_public");
    bool lead_public = open != room.end() && open->is_boolean() && open->get<bool>();
    if (auto people = room.find("people"); people != room.end() && people->is_array()) {
        for (const auto& p : *people)
            if (p.is_string() && core::parse_uuid(p.get_ref<const std::string&>()) == viewer) return true;
    }
    if (role == orgs::Role::admin) return true;
    if (lead && own_agents.contains(*lead)) return true;
    return role >= orgs::Role::write && lead_public;
}

std::string quest_pattern(const Uuid& quest) { return "%" + core::to_string(quest) + "%"; }

}  // namespace nubo::rooms
