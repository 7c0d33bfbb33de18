#pragma once
// Who may change a team: its owner, or an admin of the organisation of the team's channel. Used
// by the team routes and by quest creation for a team.
#include "api/src/http_errors.hpp"
#include "api/src/state_fwd.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/teams/team.hpp"

namespace nubo::routes::teams {

// A fault of a team route: logged as "team route failed", answered 500 with an empty body.
api::ApiError internal(const Error& cause);

// The team when the caller may change it. A team of another organisation or owner is the same
// bare 404 as one that does not exist; faults answer 500.
core::Task<api::ApiResult<nubo::teams::Team>> owned_team(const api::AppState& state, const Uuid& user,
                                                         orgs::Role role, const Uuid& team);

}  // namespace nubo::routes::teams
