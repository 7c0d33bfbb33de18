#pragma once
// Live voice and dictation.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::voice {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::voice
