#pragma once
// Schedules, rules, the quest board, quests' milestones and world items.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::schedules {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::schedules
