#pragma once
// Liveness and readiness: /health always answers; /ready answers whether the database does.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::serving::health {

core::Task<core::http::Response> live();

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::serving::health
