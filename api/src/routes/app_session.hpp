#pragma once
// The hand-off of a one-time sign-in link in local mode: GET /api/app-session trades a good code
// for the app-session cookie.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::app_session {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::app_session
