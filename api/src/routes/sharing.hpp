#pragma once
// Sharing a report as a page.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::sharing {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::sharing
