#pragma once
// Reports and shared workspaces.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::reports {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::reports
