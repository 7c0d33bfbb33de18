// Practice and the academy; paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/practice.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <string>

namespace nubo::routes::practice {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Query<QueryParams>>>("/world/practice", state);
    r.post<not_built<Json<JsonObject>>>("/world/practice", state);
    r.get<not_built<Query<QueryParams>>>("/world/practice/coaches", state);
    r.get<not_built<Path<std::string>>>("/world/practice/attempts/{id}", state);
    r.post<not_built<Path<std::string>>>("/world/practice/attempts/{id}/resend", state);
    r.get<not_built<Path<Uuid>>>("/world/practice/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/practice/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/practice/{id}/ready", state).body_limit(3008 * kKiB);
    r.get<not_built<>>("/world/regions", state);
    r.get<not_built<Path<Uuid>>>("/world/regions/{id}", state);
    r.get<not_built<>>("/world/nubo/presets", state);
    r.get<not_built<Path<Uuid>>>("/world/npcs/{id}/talk", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/npcs/{id}/talk", state);
    r.get<not_built<>>("/world/challenges", state);
    r.get<not_built<Path<Uuid>>>("/world/challenges/{id}", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/challenges/{id}/attempts", state);
    r.get<not_built<Path<Uuid>>>("/world/attempts/{id}", state);
    r.get<not_built<>>("/world/adventures", state);
    r.get<not_built<>>("/world/progress", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/academy/offer", state);
    r.put<not_built<Json<JsonObject>>>("/world/academy", state);
}

}  // namespace nubo::routes::practice
