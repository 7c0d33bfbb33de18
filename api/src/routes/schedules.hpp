#pragma once
// The quest board, quests' milestones and quest rooms.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::schedules {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::schedules
