// The quest board, quests' milestones and quest rooms; paths relative to "/api".
// A route without its handler yet is bound to routes::not_built with the extractors its handler
// will take.
#include "api/src/routes/schedules.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::schedules {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<>>("/world/quests", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/tasks/{id}/room", state);
    r.post<not_built<Path<Uuid>, OptionalJson<JsonObject>>>("/world/tasks/{id}/resume", state);
    r.get<not_built<Path<Uuid>>>("/world/tasks/{id}/milestones", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/milestones", state);
    r.post<not_built<Path<Uuid>>>("/world/tasks/{id}/milestones/check", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/milestones/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/milestones/{id}", state);
}

}  // namespace nubo::routes::schedules
