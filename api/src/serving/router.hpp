#pragma once
// The whole HTTP face of nubo-api, assembled once at start-up from the shared state.
#include "core/http/router.hpp"

namespace nubo::api {

struct AppState;

core::http::Router build_router(const AppState& state);

}  // namespace nubo::api
