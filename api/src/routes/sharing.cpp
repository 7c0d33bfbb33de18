// Sharing a report as a page; paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/sharing.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::sharing {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.put<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/share", state);
    r.get<not_built<Path<Uuid>, Headers>>("/page-frame/{id}", state);
}

}  // namespace nubo::routes::sharing
