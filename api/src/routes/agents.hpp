#pragma once
// Agents, their kit (tool servers and skills) and the person's own profile.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::agents {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::agents
