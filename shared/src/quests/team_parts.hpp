#pragma once
// Giving a quest to an agent team: the quest joins the team (under a parent when one is given)
// and goes to the named agent, else the team's lead, else its least loaded agent; the team
// channel hears of it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/teams/team.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// In the caller's transaction, so that the assignment's inbox item appears at its commit. Refusals
// are sentences for the person or agent. The agent the quest went to.
Result<Uuid> assign_team_part_in(core::db::Session& s, const Uuid& quest, const teams::Team& team,
                                 const std::optional<Uuid>& agent, const std::optional<Uuid>& parent);

}  // namespace nubo::quests
