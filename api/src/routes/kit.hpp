#pragma once
// The organisation's tool servers and skills, and which of them an agent is given.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::kit {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::kit
