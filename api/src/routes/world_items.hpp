#pragma once
// The world's items as people see and change them: their lists and timers and the town's objects.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::world_items {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::world_items
