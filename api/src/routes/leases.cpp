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
    runner_route<Credential::runner_any, not_built<runners::RunnerView, Path<Uuid>, Bytes>>(r, Method::post, "/leases/{lease_id}/heartbeat", state);
    runner_route<Credential::runner_any, not_built<runners::RunnerView, Path<Uuid>, Json<runners::RunnerEvents>>>(r, Method::post, "/leases/{lease_id}/events", state);
    runner_route<Credential::runner_any, not_built<runners::RunnerView, Path<Uuid>, Json<runners::RunnerCompletion>>>(r, Method::post, "/leases/{lease_id}/complete", state);
    runner_route<Credential::runner_mcp, not_built<runners::LeaseContext, Path<Uuid>, Json<JsonObject>>>(r, Method::post, "/leases/{lease_id}/mcp", state);
    runner_route<Credential::runner_mcp, not_built<runners::LeaseContext, Path<Uuid, Uuid>>>(r, Method::get, "/leases/{lease_id}/uploads/{upload_id}", state);
    runner_route<Credential::runner_mcp, not_built<runners::LeaseContext, Path<Uuid>, Query<QueryParams>, Bytes>>(r, Method::post, "/leases/{lease_id}/media", state).body_limit(25 * kMiB + 4 * kKiB);
}

}  // namespace nubo::routes::leases
