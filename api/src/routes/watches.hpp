#pragma once
// GitHub watches, agents' feeds and link previews.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::watches {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::watches
