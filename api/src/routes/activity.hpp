#pragma once
// Sessions, runs, uploads, the bell and the event feed.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::activity {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::activity
