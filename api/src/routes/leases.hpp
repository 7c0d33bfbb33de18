#pragma once
// The runner protocol of one claimed job (a lease): its heartbeat, events and completion, and its
// tool calls, uploads and media.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::leases {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::leases
