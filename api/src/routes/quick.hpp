#pragma once
// Quick chats.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::quick {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::quick
