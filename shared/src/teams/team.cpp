#include "shared/src/teams/team.hpp"

#include "core/db/row.hpp"

namespace nubo::teams {

const std::string_view kTeamSelect =
    "SELECT t.id, t.owner_user_id, t.name, t.slug, t.purpose, t.rules, t.lead_agent_id, t.channel_id,"
    " c.name AS channel_name, t.created_at, t.updated_at FROM agent_teams t LEFT JOIN channels c ON c.id = t.channel_id";

Team Team::from_row(const core::db::Row& row) {
    return Team{
        .id = row.get<Uuid>("id"),
        .owner_user_id = row.get<Uuid>("owner_user_id"),
        .name = row.get<std::string>("name"),
        .slug = row.get<std::string>("slug"),
        .purpose = row.get<std::string>("purpose"),
        .rules = row.get<std::string>("rules"),
        .lead_agent_id = row.get_opt<Uuid>("lead_agent_id"),
        .channel_id = row.get_opt<Uuid>("channel_id"),
        .channel_name = row.get_opt<std::string>("channel_name"),
        .created_at = row.get<Timestamp>("created_at"),
        .updated_at = row.get<Timestamp>("updated_at"),
    };
}

std::optional<std::string> TeamContext::lead_name() const {
    if (!team.lead_agent_id) return std::nullopt;
    for (const auto& m : members)
        if (m.member_kind == "agent" && m.member_id == *team.lead_agent_id) return m.name;
    return std::nullopt;
}

}  // namespace nubo::teams
