#pragma once
// An agent's schedules as people manage them: routines, its heartbeat and pull-request actions.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::agent_schedules {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::agent_schedules
