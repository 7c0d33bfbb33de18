// Quests, quest rooms and teams; paths relative to "/api". A route without its handler yet
// is bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/quests.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <string>

namespace nubo::routes::quests {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/room/messages", state);
    r.get<not_built<Path<Uuid>>>("/world/tasks/{id}/members", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/members", state);
    r.get<not_built<Path<Uuid>>>("/world/tasks/{id}/room/members", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/tasks/{id}/room/members", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/crew-preview", state);
    r.del<not_built<Path<Uuid, std::string, Uuid>>>("/world/tasks/{id}/members/{kind}/{member_id}", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/tasks/{id}/questions", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/questions/{id}/answer", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/questions/{id}/pass-up", state);
    r.post<not_built<Path<Uuid>>>("/world/questions/{id}/park", state);
}

}  // namespace nubo::routes::quests
