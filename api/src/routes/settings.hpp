#pragma once
// Keys and environments, back-end settings, onboarding, the starter team, the setup scan, moving
// out and storage.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::settings {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::settings
