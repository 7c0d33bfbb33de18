// Sessions, runs, uploads, the bell and the event feed; paths relative to "/api". A route
// without its handler yet is bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/activity.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <cstdint>
#include <string>

namespace nubo::routes::activity {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/sessions", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/runs", state);
    r.get<not_built<Query<QueryParams>>>("/world/sessions", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/sessions/{id}/runs", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/sessions/{id}/messages", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/sessions/{id}/review", state);
    r.get<not_built<Path<Uuid>>>("/world/runs/{id}/text", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/runs/{id}/events", state);
    r.post<not_built<Query<QueryParams>, Headers, Bytes>>("/world/uploads", state).body_limit(10 * kMiB + 4 * kKiB);
    r.get<not_built<Path<Uuid>, Method, Headers>>("/world/uploads/{id}", state);
    r.get<not_built<Query<QueryParams>>>("/world/notifications", state);
    r.get<not_built<Query<QueryParams>>>("/world/away", state);
    r.post<not_built<Json<JsonObject>>>("/world/notifications/seen", state);
    r.post<not_built<Json<JsonObject>>>("/world/notifications/clear", state);
    r.get<not_built<Query<QueryParams>>>("/world/search", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/slack", state);
    r.get<not_built<Query<QueryParams>>>("/world/events", state);
    r.get<not_built<Query<QueryParams>, Headers>>("/world/stream", state);
}

}  // namespace nubo::routes::activity
