#pragma once
// Which agents of an organisation's listing each caller shows. The rules differ on purpose: the
// HTTP agent list and the outside clients' list show public and own agents to any role, the room
// listings want write or more for them, and session briefs show nobody else's agent below admin.
// Callers that act for an API token also ask the token's grant.
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/agents/agents.hpp"

#include <string_view>
#include <vector>

namespace nubo::agents {

// The viewer has an active organisation and the agent belongs to it.
bool in_viewers_org(const orgs::Viewer& viewer, const WorldAgent& agent);
// The agent has an owner and it is that person.
bool owned_by(const WorldAgent& agent, const Uuid& person);
bool is_public(const WorldAgent& agent);

// The agent list of the HTTP API and the agents outside clients see: in the organisation, and
// admin, public or own.
bool listed_for(const orgs::Viewer& viewer, const WorldAgent& agent);
// Quest room pages and member lists: in the organisation, and admin, or write and (public or own).
bool room_listed_for(const orgs::Viewer& viewer, const WorldAgent& agent);
// Session briefs: in the organisation, and admin, or write and own.
bool briefs_listed_for(const orgs::Viewer& viewer, const WorldAgent& agent);
// The other agents an agent may consult: public ones and those of its own owner (two agents
// without an owner have the same one).
bool consultable_by(const WorldAgent& caller, const WorldAgent& other);

// The first of `visible` whose id is the reference (when it is a UUID) or whose handle or name
// equals it ignoring ASCII case; null when none does.
const WorldAgent* pick_by_reference(const std::vector<WorldAgent>& visible, std::string_view reference);

}  // namespace nubo::agents
