#pragma once
// The tool endpoint for outside clients.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::mcp {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::mcp
