#pragma once
// The Stop and Retry controls of a run: POST /world/runs/{id}/stop withdraws a queued run, stops
// a running one or drops only the step it is on through an interrupting follow-up; POST
// /world/runs/{id}/retry tries a failed or timed-out run again.
#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// 202 {"mode":"withdraw","withdrawn":true}, {"mode":"run","withdrawn":false} or
// {"mode":"step","followup":run}. Refusals are bare: 404 for an unknown run, 409 for a turn, a
// run in the wrong state for the action or a step the store refuses.
core::Task<api::ApiResult<>> stop_run(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> run, Json<StopRun> body);

// 202 {"run": run or null, "retry_mode": "resume" or "restart"}; 404 bare for an unknown run; 409
// {"error": sentence} when the store refuses.
core::Task<api::ApiResult<>> retry_run(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> run);

}  // namespace nubo::routes::world
