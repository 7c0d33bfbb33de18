// Quick chats; paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/quick.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::quick {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/quick", state);
    r.get<not_built<Query<QueryParams>>>("/world/quick", state);
    r.get<not_built<Path<Uuid>>>("/world/quick/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/quick/{id}/messages", state);
    r.post<not_built<Path<Uuid>>>("/world/quick/{id}/close", state);
}

}  // namespace nubo::routes::quick
