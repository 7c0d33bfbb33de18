#pragma once
// Webhooks of outside services and of agents' web feeds.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::webhooks {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::webhooks
