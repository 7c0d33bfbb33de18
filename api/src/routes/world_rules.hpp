#pragma once
// World rules: a person's and their organisation's standing instructions for agents.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::world_rules {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::world_rules
