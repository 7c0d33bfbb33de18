// The readiness checklist; paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/readiness.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::readiness {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<>>("/world/readiness", state);
}

}  // namespace nubo::routes::readiness
