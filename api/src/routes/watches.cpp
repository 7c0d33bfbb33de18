// GitHub watches, agents' feeds and link previews; paths relative to "/api". A route without its
// handler yet is bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/watches.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::watches {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/watches", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/watches", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/watches/{watch_id}", state);
    r.get<not_built<>>("/world/github", state);
    r.patch<not_built<Json<JsonObject>>>("/world/github", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/feeds", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/feeds", state);
    r.patch<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/agents/{id}/feeds/{feed_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/feeds/{feed_id}", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/feeds/{feed_id}/secret", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/feeds/{feed_id}/secret/reveal", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/link", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/link/image", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/site-icon", state);
}

}  // namespace nubo::routes::watches
