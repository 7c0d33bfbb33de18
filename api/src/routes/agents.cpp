// Agents, their kit (tool servers and skills) and the person's own profile (their picture is in
// avatars.cpp); paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/agents.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::agents {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<>>("/world/agents", state);
    r.post<not_built<Json<JsonObject>>>("/world/agents", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}", state);
    r.del<not_built<Path<Uuid>>>("/world/agents/{id}", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/tidy", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/reset-context", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/context", state);
    r.patch<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/context", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/context/compact", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/context/reset", state);
    r.post<not_built<Path<Uuid>, OptionalJson<JsonObject>>>("/world/agents/{id}/fork", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/usage", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/assistant", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/subscriptions", state);
    r.put<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/subscriptions", state);
    r.get<not_built<>>("/world/mcp-servers", state);
    r.post<not_built<Json<JsonObject>>>("/world/mcp-servers", state);
    r.del<not_built<Path<Uuid>>>("/world/mcp-servers/{id}", state);
    r.get<not_built<>>("/world/skills", state);
    r.post<not_built<Json<JsonObject>>>("/world/skills", state);
    r.del<not_built<Path<Uuid>>>("/world/skills/{id}", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/kit", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/mcp-servers/{server_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/mcp-servers/{server_id}", state);
    r.post<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/skills/{skill_id}", state);
    r.del<not_built<Path<Uuid, Uuid>>>("/world/agents/{id}/skills/{skill_id}", state);
    r.get<not_built<>>("/world/me", state);
    r.patch<not_built<Json<JsonObject>>>("/world/me", state);
}

}  // namespace nubo::routes::agents
