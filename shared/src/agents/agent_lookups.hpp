#pragma once
// Finding and listing agents: by id, by what people and agents write to name one (an id, a
// handle, a name, a former handle or a person's name), as a person's main agent, and the lists
// that callers filter with the visibility rules of agent_visibility.hpp. Plain reads: not finding
// is never an error, only a failure of the database is.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/agents/agents.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::agents {

// Archived and paused agents come back like any other.
Result<std::optional<WorldAgent>> get_agent_in(core::db::Session& s, const Uuid& id);

// Every agent of every organisation, oldest first, archived ones included.
Result<std::vector<WorldAgent>> list_all_agents_in(core::db::Session& s);

// The agents of one organisation, oldest first, archived ones included; none without one.
Result<std::vector<WorldAgent>> list_agents_in(core::db::Session& s, const std::optional<Uuid>& org);

// White space and leading at signs are dropped from the reference; then an id, a handle or a
// name (both ignoring case; a handle beats a name) or a former handle, within the organisation
// when one is given; last, the name of exactly one person whose membership names a main agent
// stands for that agent.
Result<std::optional<WorldAgent>> find_agent_in(core::db::Session& s, std::string_view reference,
                                                const std::optional<Uuid>& org);

// The person's main agent in the organisation: the membership's choice, else the person's own
// main agent when it belongs to the organisation. None for a person who is not a member.
Result<std::optional<Uuid>> main_agent_in(core::db::Session& s, const Uuid& user, const Uuid& org);
// The same, told apart from no membership at all (the outer none).
Result<std::optional<std::optional<Uuid>>> member_main_agent_in(core::db::Session& s, const Uuid& user, const Uuid& org);

// The main agent of the person's membership in their active organisation; the person's own main
// agent only when they have no active organisation they belong to.
Result<std::optional<WorldAgent>> main_agent_for_in(core::db::Session& s, const Uuid& user);

// Every agent the person owns, in any organisation.
Result<std::set<Uuid>> owned_agent_ids_in(core::db::Session& s, const Uuid& user);

// The private agents of the viewer's organisation that the viewer does not own; none for
// organisation admins and for a viewer without an organisation.
Result<std::vector<Uuid>> hidden_agents_in(core::db::Session& s, const orgs::Viewer& viewer);

}  // namespace nubo::agents
