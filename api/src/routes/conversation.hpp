#pragma once
// Conversations with agents: messages, their edits, rewinds and replies, asides, direct turns, and
// runs retried or stopped.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::conversation {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::conversation
