// Devices and where agents run; paths relative to "/api". A route without its handler yet is bound
// to routes::not_built with the extractors its handler will take.
#include "api/src/routes/devices.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::devices {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<>>("/world/runners", state);
    r.post<not_built<Json<JsonObject>>>("/world/runners", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/runners/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/runners/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/runner", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/runner", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/handoff", state);
}

}  // namespace nubo::routes::devices
