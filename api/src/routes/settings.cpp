// Keys and environments, back-end settings, onboarding, the starter team, the setup scan, moving
// out and storage; paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/settings.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <string>

namespace nubo::routes::settings {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<>>("/world/environment", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/environment/{name}", state);
    r.del<not_built<Path<std::string>>>("/world/environment/{name}", state);
    r.post<not_built<Path<std::string>, Json<JsonObject>>>("/world/environment/providers/{id}/check", state);
    r.del<not_built<Path<Uuid, std::string>>>("/world/environment/wanted/{agent_id}/{name}", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/environment/{name}/agents", state);
    r.put<not_built<Path<std::string, std::string>, Json<JsonObject>>>(
        "/world/environment/{name}/variants/{environment}", state);
    r.del<not_built<Path<std::string, std::string>>>("/world/environment/{name}/variants/{environment}", state);
    r.put<not_built<Json<JsonObject>>>("/world/environment/choices", state);
    r.post<not_built<Json<JsonObject>>>("/world/environment/import", state).body_limit(8 * kMiB);
    r.get<not_built<>>("/world/command-rules", state);
    r.post<not_built<Json<JsonObject>>>("/world/command-rules", state);
    r.del<not_built<Path<Uuid>>>("/world/command-rules/{id}", state);
    r.get<not_built<>>("/world/shared-keys", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/shared-keys/{name}", state);
    r.del<not_built<Path<std::string>>>("/world/shared-keys/{name}", state);
    r.put<not_built<Path<std::string>, Json<JsonObject>>>("/world/shared-keys/{name}/agents", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/omp-config", state);
    r.put<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/omp-config", state);
    r.del<not_built<Path<Uuid>>>("/world/agents/{id}/omp-config", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/omp-config/equip", state);
    r.get<not_built<>>("/config", state);
    r.post<not_built<>>("/world/onboarding", state);
    r.get<not_built<>>("/world/starter-team", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/starter-team", state);
    r.post<not_built<>>("/world/setup-scan", state);
    r.post<not_built<Headers>>("/world/me/move-out", state);
    r.get<not_built<>>("/world/storage", state);
    r.post<not_built<Json<JsonObject>>>("/world/storage/cleanup", state);
}

}  // namespace nubo::routes::settings
