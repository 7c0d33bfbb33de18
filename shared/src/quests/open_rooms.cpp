#include "shared/src/quests/open_rooms.hpp"

#include "core/db/session.hpp"
#include "shared/src/rooms/room_sql.hpp"

#include <string>

namespace nubo::quests {

Result<std::set<Uuid>> open_rooms_in(core::db::Session& s, const std::vector<Uuid>& rooms, const orgs::Viewer& viewer) {
    static const std::string sql =
        "SELECT t.id FROM agent_tasks t LEFT JOIN agent_profiles lead ON lead.id = t.assigned_agent_id"
        " WHERE t.id = ANY($1) AND t.org_id = $5 AND " +
        rooms::room_access_sql("t", "lead", "$2", "$3", "$4");
    std::set<Uuid> out;
    if (rooms.empty()) return out;
    auto rows = NUBO_TRY(s.query(sql, rooms, viewer.user_id, viewer.role == orgs::Role::admin,
                                 viewer.role >= orgs::Role::write, viewer.org_id.value_or(Uuid{})));
    for (const auto& row : rows) out.insert(row.get<Uuid>(0));
    return out;
}

}  // namespace nubo::quests
