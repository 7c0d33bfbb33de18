#pragma once
// The route table of nubo-api: each group's routes, registered by their areas' files. The router
// assembly (serving/router.cpp) adds the groups' layers and mounts them.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes {

// Person-facing routes, paths relative to "/api".
void register_person_routes(core::http::Router& r, const api::StatePtr& state);
// Runner protocol routes, paths relative to "/api/runner".
void register_runner_routes(core::http::Router& r, const api::StatePtr& state);
// The tool endpoint "/mcp" (full path).
void register_tool_routes(core::http::Router& r, const api::StatePtr& state);
// Public routes other than /health and /ready (served beside them), full paths: the webhooks,
// shared pages, the terminal socket and the app-session hand-off.
void register_public_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes
