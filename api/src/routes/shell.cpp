// Shell runs and terminal sessions; paths relative to "/api". A route without its handler yet is
// bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/shell.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::shell {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Path<Uuid>>>("/world/shell/{id}", state);
    r.post<not_built<Path<Uuid>>>("/world/shell/{id}/cancel", state);
    r.post<not_built<Path<Uuid>>>("/world/shell/{id}/share", state);
    r.post<not_built<Headers, Json<JsonObject>>>("/world/terminal/sessions", state);
    r.del<not_built<Path<Uuid>>>("/world/terminal/sessions/{id}", state);
}

}  // namespace nubo::routes::shell
