// Live voice and dictation; paths relative to "/api". A route without its handler yet is bound to
// routes::not_built with the extractors its handler will take.
#include "api/src/routes/voice.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::voice {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<not_built<Path<Uuid>, Query<QueryParams>>>("/world/quick/{id}/voice", state);
    r.get<not_built<Path<Uuid>>>("/world/quick/{id}/voice/greeting", state);
    r.get<not_built<Path<Uuid>>>("/world/quick/{id}/voice/status", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/quick/{id}/voice/lines", state);
    r.post<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/voice", state);
    r.post<not_built<Path<Uuid>>>("/world/agents/{id}/voice/token", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/voice/status", state);
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/voice/greeting", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/agents/{id}/voice/lines", state);
    r.get<not_built<>>("/world/dictation", state);
    r.post<not_built<Json<JsonObject>>>("/world/dictation/transcribe", state).body_limit(16 * kMiB);
}

}  // namespace nubo::routes::voice
