// The runner protocol of one claimed job (a lease): its heartbeat, events and completion, and its
// tool calls, uploads and media; paths relative to "/api/runner", each tagged with the credential
// it takes. A route without its handler yet is bound to routes::not_built.
#include "api/src/routes/leases.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/events.hpp"

namespace nubo::routes::leases {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<not_built<Path<Uuid>, Headers, Bytes>>("/leases/{lease_id}/heartbeat", state).tag(Credential::runner_any);
    r.post<not_built<Path<Uuid>, Headers, Json<runners::RunnerEvents>>>("/leases/{lease_id}/events", state)
        .tag(Credential::runner_any);
    r.post<not_built<Path<Uuid>, Headers, Json<runners::RunnerCompletion>>>("/leases/{lease_id}/complete", state)
        .tag(Credential::runner_any);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/leases/{lease_id}/mcp", state)
        .tag(Credential::runner_mcp);
    r.get<not_built<Path<Uuid, Uuid>, Headers>>("/leases/{lease_id}/uploads/{upload_id}", state)
        .tag(Credential::runner_mcp);
    r.post<not_built<Path<Uuid>, Query<QueryParams>, Headers, Bytes>>("/leases/{lease_id}/media", state)
        .body_limit(25 * kMiB + 4 * kKiB)
        .tag(Credential::runner_mcp);
}

}  // namespace nubo::routes::leases
