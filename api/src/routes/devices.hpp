#pragma once
// Devices and where agents run.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::devices {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::devices
