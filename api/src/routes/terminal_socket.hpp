#pragma once
// The browser's side of a terminal session, admitted by its one-time ticket.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::terminal_socket {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::terminal_socket
