#pragma once
// A person's own to-dos: listing, adding, changing, ordering them and deciding on the actions
// their agents propose.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::todos {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::todos
