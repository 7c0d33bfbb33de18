#include "shared/src/teams/team.hpp"

namespace nubo::teams {

std::optional<std::string> TeamContext::lead_name() const {
    if (!team.lead_agent_id) return std::nullopt;
    for (const auto& m : members)
        if (m.member_kind == "agent" && m.member_id == *team.lead_agent_id) return m.name;
    return std::nullopt;
}

}  // namespace nubo::teams
