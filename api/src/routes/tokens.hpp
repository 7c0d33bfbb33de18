#pragma once
// A person's API tokens: list, create (the secret is shown once), revoke. The tokens serve the
// tool endpoint for outside clients; the server keeps only their SHA-256 digest.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"

namespace nubo::routes::tokens {

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::tokens
