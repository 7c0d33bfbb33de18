#pragma once
// Work beside an agent's main conversation: an aside (POST /world/agents/{id}/asides), a quick
// question answered in a side session of its own, and a direct run (POST
// /world/agents/{id}/direct), the agent put to work by its owner in a folder shared from a Mac.
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// 202 {session_id, run_id}. Refusals are bare: 400 for a blank question, a choice of back-end or
// model that is not acceptable, or OpenCode where it is not allowed; 409 when the aside cannot be
// opened (nothing to fork yet, another back-end without a model).
core::Task<api::ApiResult<>> ask_aside(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                       Path<Uuid> agent, Json<AskAside> body);

// 201 {session_id, run_id (null without a text), runner, runner_id}. Refusals are
// {"error": sentence}; faults are bare.
core::Task<api::ApiResult<>> start_direct(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                          Path<Uuid> agent, Json<StartDirect> body);

}  // namespace nubo::routes::world
