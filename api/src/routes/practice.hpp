#pragma once
// Practice and the academy.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::practice {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::practice
