// Quest changes and deletion; paths relative to "/api". A route without its handler yet
// is bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/quests.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"


namespace nubo::routes::quests {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/tasks/{id}", state);
    r.del<not_built<Path<Uuid>>>("/tasks/{id}", state);
}

}  // namespace nubo::routes::quests
