#pragma once
// Quest changes and deletion.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::quests {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::quests
