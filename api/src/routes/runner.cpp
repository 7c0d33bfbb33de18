// The runner protocol of a device: heartbeat, claiming and polling work, shell runs and terminals,
// and what the device reports; paths relative to "/api/runner", each tagged with the credential it
// takes. A route without its handler yet is bound to routes::not_built.
#include "api/src/routes/runner.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/shell.hpp"

namespace nubo::routes::runner {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<not_built<Path<Uuid>, Headers, Json<runners::RunnerHeartbeat>>>("/{runner_id}/heartbeat", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers, Bytes>>("/{runner_id}/claim", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers, Json<runners::RunnerPoll>>>("/{runner_id}/poll", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers, Json<runners::RunnerPrCheckResult>>>("/{runner_id}/pr-checks", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers>>("/{runner_id}/shell/claim", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid, Uuid>, Headers, Json<shell::ShellOutput>>>("/{runner_id}/shell/{run_id}/output", state)
        .tag(Credential::runner);
    r.post<not_built<Path<Uuid, Uuid>, Headers, Json<shell::ShellFinish>>>("/{runner_id}/shell/{run_id}/finish", state)
        .tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers>>("/{runner_id}/terminal/claim", state).tag(Credential::terminal);
    r.get<not_built<Path<Uuid, Uuid>, Headers, WebSocketUpgrade>>("/{runner_id}/terminal/{session_id}/socket", state)
        .tag(Credential::terminal);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/slack", state).tag(Credential::runner);
    r.get<not_built<Path<Uuid>, Headers>>("/{runner_id}/slack/watches", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/github", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers, Json<JsonObject>>>("/{runner_id}/workspaces", state).tag(Credential::runner);
    r.post<not_built<Path<Uuid>, Headers, Json<runners::DiskNotice>>>("/{runner_id}/disk", state).tag(Credential::runner);
    r.get<not_built<Path<Uuid>, Headers>>("/{runner_id}/stream", state).tag(Credential::runner);
}

}  // namespace nubo::routes::runner
