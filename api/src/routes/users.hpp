#pragma once
// The people of the caller's organisation, one short summary each; e-mail addresses only for
// organisation administrators and for the caller's own entry.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::users {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::users
