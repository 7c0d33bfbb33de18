#pragma once
// The whole HTTP face of nubo-api, assembled once at start-up from the shared state: the route
// table's groups with their layers, mounted where they are served.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::serving {

core::http::Router build_router(const api::StatePtr& state);

}  // namespace nubo::serving
