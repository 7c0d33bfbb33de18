#pragma once
// Shell runs and terminal sessions.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::shell {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::shell
