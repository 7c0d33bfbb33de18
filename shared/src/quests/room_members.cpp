#include "shared/src/quests/room_members.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/quests/open_rooms.hpp"
#include "shared/src/quests/room_asking.hpp"
#include "shared/src/rooms/room_sql.hpp"

#include <algorithm>

namespace nubo::quests {

namespace {

constexpr std::string_view kRoomOwner =
    "SELECT COALESCE(a.owner_user_id, t.user_id) AS owner FROM agent_tasks t"
    " LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id WHERE t.id = $1";

// The room's members by rule (rank 0 owner, 1 lead, 2 working sessions; of repeats the lowest
// rank stays), then its stored members that repeat none of them; the owner and the lead, added
// together with the quest, keep their rank order.
constexpr std::string_view kMembers = R"sql(
WITH room AS (
  SELECT t.id, t.created_at, t.assigned_agent_id, COALESCE(a.owner_user_id, t.user_id) AS owner,
         CASE WHEN COALESCE(t.attempts, 1) <= 1 THEN NULLIF(t.attempt_variants->0->>'model', '') END AS pin_model,
         CASE WHEN COALESCE(t.attempts, 1) <= 1 THEN t.attempt_variants->0->>'cli' END AS pin_cli
    FROM agent_tasks t LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
   WHERE t.id = $1
), by_rule AS (
  SELECT DISTINCT ON (kind, id) * FROM (
    SELECT 'person'::text AS kind, u.id, 'owner'::text AS role,
           COALESCE(u.name, split_part(u.email, '@', 1)) AS name, r.created_at AS added_at,
           NULL::text AS cli, NULL::text AS model, 0 AS rank
      FROM room r JOIN users u ON u.id = r.owner
    UNION ALL
    SELECT 'agent', a.id, 'lead', a.name, r.created_at,
           CASE WHEN r.pin_model IS NULL THEN a.cli ELSE COALESCE(r.pin_cli, a.cli) END,
           COALESCE(r.pin_model, a.model), 1
      FROM room r JOIN agent_profiles a ON a.id = r.assigned_agent_id
    UNION ALL
    SELECT 'session', se.id, 'helper', COALESCE(se.title, a.name), se.created_at, se.backend, se.model, 2
      FROM room r JOIN agent_tasks q ON q.id = r.id OR q.parent_task_id = r.id
      JOIN agent_sessions se ON se.task_id = q.id AND se.role = 'task'
      JOIN agent_profiles a ON a.id = se.agent_id
  ) d ORDER BY kind, id, rank
)
SELECT * FROM (
  SELECT $1::uuid AS quest_id, b.kind AS member_kind, b.id AS member_id, b.role, b.name,
         NULL::uuid AS added_by, 'nubo'::text AS added_by_kind, b.added_at, TRUE AS "default", b.cli, b.model,
         0 AS grp, b.rank
    FROM by_rule b
  UNION ALL
  SELECT m.quest_id, m.member_kind, m.member_id, m.role,
         CASE m.member_kind WHEN 'agent' THEN a.name
                            WHEN 'person' THEN COALESCE(u.name, split_part(u.email, '@', 1))
                            WHEN 'session' THEN se.title END,
         m.added_by, m.added_by_kind, m.added_at, FALSE,
         CASE m.member_kind WHEN 'agent' THEN a.cli WHEN 'session' THEN se.backend END,
         CASE m.member_kind WHEN 'agent' THEN a.model WHEN 'session' THEN se.model END,
         1, 3
    FROM quest_room_members m
    LEFT JOIN agent_profiles a ON m.member_kind = 'agent' AND a.id = m.member_id
    LEFT JOIN users u ON m.member_kind = 'person' AND u.id = m.member_id
    LEFT JOIN agent_sessions se ON m.member_kind = 'session' AND se.id = m.member_id
   WHERE m.quest_id = $1
     AND NOT EXISTS (SELECT 1 FROM by_rule b WHERE b.kind = m.member_kind AND b.id = m.member_id)
) all_members ORDER BY grp, added_at, rank)sql";

constexpr std::string_view kSessionsOf = "SELECT id FROM agent_sessions WHERE id = ANY($1) AND agent_id = ANY($2)";

const std::string& board_editor_sql() {
    static const std::string sql = "SELECT EXISTS (SELECT 1 FROM agent_tasks t LEFT JOIN agent_profiles lead"
                                   " ON lead.id = t.assigned_agent_id WHERE t.id = $1 AND " +
                                   rooms::board_member_sql("t", "lead", "$2", true) + ")";
    return sql;
}

constexpr std::string_view kFullRights =
    "SELECT ($4 = 'admin' OR t.user_id = $3 OR a.owner_user_id = $3"
    " OR ($4 IN ('write', 'admin') AND a.visibility = 'public')) AS full"
    " FROM agent_tasks t LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id"
    " WHERE t.id = $1 AND t.org_id = $2";

constexpr std::string_view kIsRoomPerson =
    "SELECT EXISTS (SELECT 1 FROM quest_room_members WHERE quest_id = $1 AND member_kind = 'person'"
    " AND member_id = $2)";

constexpr std::string_view kRoomAgents =
    "SELECT member_id AS id FROM quest_room_members WHERE quest_id = $1 AND member_kind = 'agent'"
    " UNION SELECT assigned_agent_id FROM agent_tasks WHERE id = $1 AND assigned_agent_id IS NOT NULL";

constexpr std::string_view kAgentForRoom =
    "SELECT name, owner_user_id, archived_at IS NOT NULL AS archived FROM agent_profiles WHERE id = $1";
constexpr std::string_view kTrusts =
    "SELECT EXISTS (SELECT 1 FROM world_trusted WHERE owner_user_id = $1 AND user_id = $2)";
constexpr std::string_view kRemove =
    "DELETE FROM quest_room_members WHERE quest_id = $1 AND member_kind = $2 AND member_id = $3";

constexpr std::string_view kBadKind = "member_kind must be agent or person";
constexpr std::string_view kBadRole = "added agents join as guest or helper, people as guest";
constexpr std::string_view kNoQuest = "no such quest";
constexpr std::string_view kNotTrusted =
    "Only you and people you trust can join a quest room. Trust them first in People.";
constexpr std::string_view kVanished = "member vanished";
constexpr std::string_view kAlwaysThere = "The quest's owner, its agent and its sessions are always in the room";

std::unexpected<Error> refused(std::string_view sentence) { return fail(Error::refusal(std::string(sentence))); }

const rooms::RoomMember* find_member(const std::vector<rooms::RoomMember>& members, std::string_view kind,
                                     const Uuid& id) {
    auto it = std::ranges::find_if(members, [&](const auto& m) { return m.member_kind == kind && m.member_id == id; });
    return it == members.end() ? nullptr : &*it;
}

Result<std::vector<rooms::RoomMember>> members_of_room(core::db::Session& s, const Uuid& room) {
    std::vector<rooms::RoomMember> out;
    for (const auto& row : NUBO_TRY(s.query(kMembers, room))) out.push_back(rooms::RoomMember::from_row(row).with_aliases());
    return out;
}

}  // namespace

Result<std::optional<Uuid>> room_owner_in(core::db::Session& s, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kRoomOwner, quest));
    if (!row) return std::optional<Uuid>{};
    return row->get_opt<Uuid>("owner");
}

Result<std::vector<rooms::RoomMember>> room_members_in(core::db::Session& s, const Uuid& quest) {
    return members_of_room(s, NUBO_TRY(room_of_in(s, quest)));
}

Result<std::vector<rooms::RoomMember>> room_members_for_in(core::db::Session& s, const Uuid& room,
                                                           const std::vector<Uuid>& agents) {
    auto members = NUBO_TRY(room_members_in(s, room));
    std::vector<Uuid> ids;
    for (const auto& m : members) ids.push_back(m.member_id);
    std::vector<Uuid> sessions;
    for (const auto& row : NUBO_TRY(s.query(kSessionsOf, ids, agents))) sessions.push_back(row.get<Uuid>("id"));
    auto among = [](const std::vector<Uuid>& list, const Uuid& id) { return std::ranges::find(list, id) != list.end(); };
    std::erase_if(members, [&](const rooms::RoomMember& m) {
        if (m.member_kind == "agent") return m.role != "lead" && !among(agents, m.member_id);
        if (m.member_kind == "session") return !among(sessions, m.member_id);
        return false;
    });
    return members;
}

Result<bool> room_board_editor_in(core::db::Session& s, const Uuid& quest, const Uuid& person) {
    auto room = NUBO_TRY(room_of_in(s, quest));
    return NUBO_TRY(s.query_one(board_editor_sql(), room, person)).get<bool>(0);
}

Result<std::optional<bool>> room_post_member_only_in(core::db::Session& s, const Uuid& quest,
                                                     const orgs::Viewer& viewer) {
    auto open = NUBO_TRY(open_rooms_in(s, {quest}, viewer));
    if (!open.contains(quest)) return std::optional<bool>{};
    auto row = NUBO_TRY(s.query_one(kFullRights, quest, viewer.org_id, viewer.user_id, orgs::role_name(viewer.role)));
    return std::optional<bool>(!row.get<bool>("full"));
}

Result<bool> is_room_person_in(core::db::Session& s, const Uuid& room, const Uuid& person) {
    return NUBO_TRY(s.query_one(kIsRoomPerson, room, person)).get<bool>(0);
}

Result<std::vector<Uuid>> room_agent_ids_in(core::db::Session& s, const Uuid& room) {
    std::vector<Uuid> out;
    for (const auto& row : NUBO_TRY(s.query(kRoomAgents, room))) out.push_back(row.get<Uuid>("id"));
    return out;
}

Result<rooms::RoomMember> add_room_member_in(core::db::Session& s, const Uuid& quest, const NewRoomMember& member) {
    auto room = NUBO_TRY(room_of_in(s, quest));
    if (member.kind != "agent" && member.kind != "person") return refused(kBadKind);
    auto role = member.role.value_or("guest");
    if (role != "guest" && !(role == "helper" && member.kind == "agent")) return refused(kBadRole);
    auto owner = NUBO_TRY(room_owner_in(s, room));
    if (!owner) return refused(kNoQuest);

    std::optional<std::string> name;
    if (member.kind == "agent") {
        auto agent = NUBO_TRY(s.query_opt(kAgentForRoom, member.id));
        if (!agent || agent->get_opt<Uuid>("owner_user_id") != owner || agent->get<bool>("archived"))
            return refused(kOwnersAgentsOnly);
        name = agent->get<std::string>("name");
    } else {
        if (member.id != *owner && !NUBO_TRY(s.query_one(kTrusts, *owner, member.id)).get<bool>(0))
            return refused(kNotTrusted);
        name = NUBO_TRY(orgs::user_display_name_in(s, member.id)).value_or(std::string(messages::kUnnamedAuthor));
    }
    if (find_member(NUBO_TRY(members_of_room(s, room)), member.kind, member.id)) return refused(kAlreadyMember);

    NUBO_TRY(rooms::add_member_in(s, room, member.kind, member.id, role, member.added_by, "person", name));
    auto members = NUBO_TRY(members_of_room(s, room));
    auto added = find_member(members, member.kind, member.id);
    if (!added) return refused(kVanished);
    return *added;
}

Result<bool> remove_room_member_in(core::db::Session& s, const Uuid& quest, const std::string& kind, const Uuid& member) {
    auto room = NUBO_TRY(room_of_in(s, quest));
    auto members = NUBO_TRY(members_of_room(s, room));
    if (auto m = find_member(members, kind, member); m && m->is_default) return refused(kAlwaysThere);
    if (NUBO_TRY(s.exec(kRemove, room, kind, member)) == 0) return false;
    auto reach = NUBO_TRY(rooms::room_reach_in(s, room));
    // The person removed still hears of it.
    if (kind == "person" && std::ranges::find(reach.people, member) == reach.people.end()) reach.people.push_back(member);
    auto event = events::NewEvent::make("room.member_removed")
                     .with_payload({
                         {"task_id", core::to_string(room)},
                         {"member_kind", kind},
                         {"member_id", core::to_string(member)},
                         {"quiet", true},
                     });
    event.task_id = room;
    NUBO_TRY(events::emit_in(s, reach.scope(std::move(event)), std::nullopt));
    return true;
}

}  // namespace nubo::quests
