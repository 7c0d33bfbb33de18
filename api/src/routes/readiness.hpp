#pragma once
// The readiness checklist.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::readiness {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::readiness
