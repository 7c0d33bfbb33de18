#pragma once
// The runner protocol of a device: heartbeat, claiming and polling work, shell runs and terminals,
// and what the device reports.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::runner {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::runner
