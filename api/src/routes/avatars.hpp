#pragma once
// A person's picture: storing, replacing and removing one's own, and reading that of anyone one
// shares an organisation with.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::avatars {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::avatars
