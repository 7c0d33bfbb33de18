#pragma once
// The route table of nubo-api, one registration function per group. Each registers its routes
// with their methods, paths, extractors and body limits; the router assembly adds the groups'
// layers and mounts them.
#include "core/http/router.hpp"

namespace nubo::api {

struct AppState;

// Person-facing routes, paths relative to "/api".
void register_person_routes(core::http::Router& r, const AppState& state);
// Runner protocol routes, paths relative to "/api/runner".
void register_runner_routes(core::http::Router& r, const AppState& state);
// The tool endpoint "/mcp" (full path).
void register_tool_routes(core::http::Router& r, const AppState& state);
// Public routes other than /health and /ready, full paths: the webhooks, shared pages, the
// terminal socket and the app-session hand-off.
void register_public_routes(core::http::Router& r, const AppState& state);

}  // namespace nubo::api
