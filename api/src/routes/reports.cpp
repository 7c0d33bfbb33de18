// Reports and shared workspaces; paths relative to "/api". A route without its handler yet is bound
// to routes::not_built with the extractors its handler will take.
#include "api/src/routes/reports.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <cstdint>

namespace nubo::routes::reports {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Query<QueryParams>>>("/world/reports", state);
    r.post<not_built<Json<JsonObject>>>("/world/reports", state);
    r.get<not_built<Query<QueryParams>>>("/world/reports/find", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/reports/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}/revisions", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/canvas", state);
    r.post<not_built<Path<Uuid>>>("/world/reports/{id}/practice", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/marks", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}/presence", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/reports/{id}/presence", state);
    r.get<not_built<Path<Uuid>>>("/world/reports/{id}/members", state);
    r.post<not_built<Path<Uuid>>>("/world/reports/{id}/room", state);
    r.put<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/reports/{id}/members/{user}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/reports/{id}/members/{user}", state);
    r.patch<not_built<Path<Uuid, Uuid>, Json<JsonObject>>>("/world/reports/{id}/marks/{mark}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/reports/{id}/marks/{mark}", state);
    r.get<not_built<Path<Uuid, std::int64_t>>>("/world/reports/{id}/revisions/{revision}", state);
    r.post<not_built<Path<Uuid, std::int64_t>>>("/world/reports/{id}/revisions/{revision}/restore", state);
}

}  // namespace nubo::routes::reports
