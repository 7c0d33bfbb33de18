#pragma once
// Channels: the list, opening and creating them, their messages and threads, members, read
// positions and direct messages.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::channels {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::channels
