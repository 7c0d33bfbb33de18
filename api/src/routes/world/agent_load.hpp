#pragma once
// Loading the agent a world route works on. The caller's right to it is the per-agent guard's
// business (or the route's own, for an agent named anywhere but the path).
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"

namespace nubo::api {
struct AppState;
}
namespace nubo::access {
struct AdmittedAgent;
}

namespace nubo::routes::world {

// The agent; a bare 404 when none has that id, internal() when the read fails.
core::Task<api::ApiResult<nubo::agents::WorldAgent>> load(const api::AppState& state, const Uuid& agent);
// The agent the guard admitted the request to, when it is that one; else as load() reads it.
core::Task<api::ApiResult<nubo::agents::WorldAgent>> load(const api::AppState& state, const Uuid& agent,
                                                    const access::AdmittedAgent* admitted);

}  // namespace nubo::routes::world
