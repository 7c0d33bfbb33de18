#pragma once
// Reports shared as pages, read without signing in.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::pages {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::pages
