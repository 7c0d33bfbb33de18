// The runner protocol of a device: heartbeat, claiming and polling work, shell runs and terminals,
// and what the device reports; paths relative to "/api/runner", each tagged with the credential it
// takes. A route without its handler yet is bound to routes::not_built.
#include "api/src/routes/runner.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/routes/runner_reports.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/shell.hpp"

namespace nubo::routes::runner {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>, Json<runners::RunnerHeartbeat>>>(r, Method::post, "/{runner_id}/heartbeat", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>, Bytes>>(r, Method::post, "/{runner_id}/claim", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>, Json<runners::RunnerPoll>>>(r, Method::post, "/{runner_id}/poll", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>, Json<runners::RunnerPrCheckResult>>>(r, Method::post, "/{runner_id}/pr-checks", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>>>(r, Method::post, "/{runner_id}/shell/claim", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid, Uuid>, Json<shell::ShellOutput>>>(r, Method::post, "/{runner_id}/shell/{run_id}/output", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid, Uuid>, Json<shell::ShellFinish>>>(r, Method::post, "/{runner_id}/shell/{run_id}/finish", state);
    r.post<not_built<Path<Uuid>, Headers>>("/{runner_id}/terminal/claim", state).tag(Credential::terminal);
    r.get<not_built<Path<Uuid, Uuid>, Headers, WebSocketUpgrade>>("/{runner_id}/terminal/{session_id}/socket", state).tag(Credential::terminal);
    register_report_routes(r, state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>>>(r, Method::get, "/{runner_id}/stream", state);
}

}  // namespace nubo::routes::runner
