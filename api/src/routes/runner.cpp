// The runner protocol of a device: heartbeat, claiming and polling work, shell runs and terminals,
// and what the device reports; paths relative to "/api/runner", each tagged with the credential it
// takes. A route without its handler yet is bound to routes::not_built.
//
// Claim and poll answers carry a job's keys and its tool token: they are never logged.
#include "api/src/routes/runner.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/routes/runner_reports.hpp"
#include "api/src/routes/runner_work.hpp"
#include "api/src/serving/metrics.hpp"
#include "api/src/state.hpp"
#include "core/http/sse.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/kit/secrets.hpp"
#include "shared/src/milestones/merge_checks.hpp"
#include "shared/src/redaction/redactor.hpp"
#include "shared/src/runners/claims.hpp"
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/poll.hpp"
#include "shared/src/runners/poll_lookups.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/ending.hpp"
#include "shared/src/shell/progress.hpp"
#include "shared/src/shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <chrono>
#include <exception>
#include <memory>

namespace nubo::routes::runner {

namespace {

using api::ApiResult;
using runners::RunnerView;

constexpr std::string_view kTarget = "nubo_api";
constexpr const char* kRunnerPaused = "Runner is paused";
constexpr const char* kChunkTooLarge = "Send output in smaller chunks";
constexpr const char* kStopShell = "Stop the shell command";
constexpr const char* kShellEnded = "Shell run is not running anymore";
constexpr const char* kBadShellStatus = "Shell finish status must be done, failed or cancelled";
constexpr std::chrono::seconds kStreamKeepAlive{15};

api::ApiError runner_paused() { return problem(409, "runner_paused", kRunnerPaused); }

template <class T>
Response record(const T& value, int status = 200) {
    return Response::json_text(core::json::to_text(value), status);
}

core::log::Fields about(const Error& e, const Uuid& runner_id) {
    return {{"error", e.what()}, {"runner_id", core::to_string(runner_id)}};
}

// The text with the agent's secret values replaced, as it may be stored and shown.
core::Task<Result<redaction::Redactor>> redactor_for(const api::AppState& state, const Uuid& agent) {
    co_return co_await state.store.transact(kit::redactor_for_agent_in, agent);
}

// POST /{runner_id}/heartbeat
core::Task<ApiResult<>> heartbeat(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                                  const Json<runners::RunnerHeartbeat>& body) {
    auto beaten = co_await beat(state, *body, runner.id);
    if (!beaten) co_return std::unexpected(std::move(beaten).error());
    co_return record(*beaten);
}

// POST /{runner_id}/claim: an empty or unreadable body asks for every kind.
core::Task<ApiResult<>> claim(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                              const Bytes& body) {
    runners::ClaimRequest request;
    if (!body.data.empty()) {
        if (auto read = core::json::read<runners::ClaimRequest>(body.data)) request = std::move(*read);
    }
    if (runner.status == "paused") co_return std::unexpected(runner_paused());
    auto job = co_await claim_job(state, runner.id, std::move(request.kinds));
    if (!job) co_return std::unexpected(internal(job.error()));
    if (!*job) co_return Response::empty(204);
    co_return record(**job);
}

// GET /{runner_id}/stream: "wake" at once when work waits, then one per (coalesced) wake.
core::Task<ApiResult<>> stream(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&) {
    if (runner.status == "paused") co_return std::unexpected(runner_paused());
    // Subscribed before the look, so a wake between the look and the first wait is not lost.
    auto subscription = std::make_shared<wakes::WakeSubscription>(state.runner_wakes.subscribe(runner.id));
    auto waiting = co_await state.store.transact(runners::has_work_in, runner.id);
    if (!waiting) co_return std::unexpected(internal(waiting.error()));
    auto producer = [subscription, waiting = *waiting](core::http::SseStream& out) -> core::Task<void> {
        serving::metrics::Open open("runner");
        const core::http::SseEvent wake("wake", "{}");
        if (waiting && !co_await out.send(wake)) co_return;
        while (co_await subscription->woken())
            if (!co_await out.send(wake)) co_return;
    };
    auto response = core::http::event_stream(producer, core::http::SseKeepAlive{kStreamKeepAlive, ""});
    response.headers.set("cache-control", "no-cache, no-transform");
    response.headers.set("x-accel-buffering", "no");
    co_return response;
}

// The poll's four claims; each answers nothing at once when it is not asked for.
core::Task<Result<std::optional<shell::ShellJob>>> poll_shell(const api::AppState& state, Uuid runner_id, bool want) {
    if (!want) co_return std::optional<shell::ShellJob>{};
    co_return co_await state.store.transact(runners::claim_shell_in, runner_id);
}

core::Task<Result<std::optional<terminal::TerminalJob>>> poll_terminal(const api::AppState& state, Uuid runner_id,
                                                                       bool terminal, bool views) {
    if (!terminal && !views) co_return std::optional<terminal::TerminalJob>{};
    co_return co_await state.store.transact(runners::claim_terminal_in, runner_id, terminal, views);
}

core::Task<Result<std::optional<runners::RunnerJob>>> poll_job(const api::AppState& state, Uuid runner_id,
                                                               std::vector<std::string> kinds) {
    if (kinds.empty()) co_return std::optional<runners::RunnerJob>{};
    co_return co_await claim_job(state, runner_id, std::move(kinds));
}

core::Task<Result<std::optional<runners::RunnerPrCheck>>> poll_pr_check(const api::AppState& state, Uuid runner_id,
                                                                        bool want) {
    using Check = std::optional<runners::RunnerPrCheck>;
    if (!want) co_return Check{};
    const auto period = static_cast<double>(milestones::check_every_secs());
    auto due = co_await state.store.transact(runners::claim_pr_check_in, runner_id, period);
    if (!due) co_return std::unexpected(due.error());
    if (!*due) co_return Check{};
    // An address that does not read keeps its new check time, so it is not offered again at once.
    auto pr = git_names::TrackedPr::parse((*due)->pr_url);
    if (!pr) co_return Check{};
    co_return Check(runners::RunnerPrCheck{.task_id = (*due)->task_id,
                                           .repo = std::string(pr->repo),
                                           .pr_url = (*due)->pr_url,
                                           .pr_number = pr->number,
                                           .observed_at = (*due)->observed_at});
}

// Puts a claim's work into the answer, or logs its failure and asks the runner to poll again soon.
template <class T>
void take(std::optional<T>& member, std::exception_ptr thrown, Result<std::optional<T>> claimed, bool& retry,
          std::string_view failure, const Uuid& runner_id) {
    if (thrown) claimed = std::unexpected(Error("claim stopped unexpectedly"));
    if (claimed) {
        member = std::move(*claimed);
        return;
    }
    core::log::warn(kTarget, failure, about(claimed.error(), runner_id));
    retry = true;
}

// The lookups of a full poll; each that fails is logged and left out.
core::Task<void> device_settings(const api::AppState& state, const RunnerView& runner, runners::RunnerPolled& reply) {
    if (runner.platform == "macos") {
        auto feed = co_await state.store.transact(runners::runs_github_feed_in, runner.id);
        if (feed) reply.github_feed = *feed;
        else core::log::warn(kTarget, "github feed lookup failed during runner poll", about(feed.error(), runner.id));
        auto switches = co_await state.store.transact(runners::device_switches_in, runner.id);
        if (switches) {
            reply.screen = switches->screen;
            reply.apps = switches->apps;
        } else {
            core::log::warn(kTarget, "screen access lookup failed during runner poll",
                            about(switches.error(), runner.id));
        }
    }
    auto workspaces = co_await state.store.transact(runners::take_clean_up_in, runner.id, runners::CleanUp::workspaces);
    if (workspaces) {
        if (*workspaces) reply.clean_workspaces = true;
    } else {
        core::log::warn(kTarget, "workspace cleanup lookup failed during runner poll",
                        about(workspaces.error(), runner.id));
    }
    auto caches = co_await state.store.transact(runners::take_clean_up_in, runner.id, runners::CleanUp::caches);
    if (caches) {
        if (*caches) reply.clean_caches = true;
    } else {
        core::log::warn(kTarget, "cache cleanup lookup failed during runner poll", about(caches.error(), runner.id));
    }
}

// POST /{runner_id}/poll: presence when it carries a heartbeat, then whatever work of the kinds
// asked for can be claimed now; it never waits for work.
core::Task<ApiResult<>> poll(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&,
                             const Json<runners::RunnerPoll>& body) {
    runners::RunnerPolled reply;
    reply.status = runner.status;
    const auto& asked = *body;
    if (asked.heartbeat) {
        auto beaten = co_await beat(state, *asked.heartbeat, runner.id);
        if (!beaten) co_return std::unexpected(std::move(beaten).error());
        reply.status = beaten->status;
        co_await device_settings(state, runner, reply);
    }
    if (reply.status == "paused") co_return record(reply);

    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    auto [order, shell_thrown, shell, terminal_thrown, terminal, job_thrown, job, check_thrown, check] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, poll_shell(state, runner.id, asked.shell), asio::deferred),
            asio::co_spawn(ex, poll_terminal(state, runner.id, asked.terminal, asked.views), asio::deferred),
            asio::co_spawn(ex, poll_job(state, runner.id, asked.kinds), asio::deferred),
            asio::co_spawn(ex, poll_pr_check(state, runner.id, asked.pr_checks && asked.heartbeat.has_value()),
                           asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    take(reply.shell, shell_thrown, std::move(shell), reply.retry, "shell claim failed during runner poll", runner.id);
    take(reply.terminal, terminal_thrown, std::move(terminal), reply.retry, "terminal claim failed during runner poll",
         runner.id);
    take(reply.job, job_thrown, std::move(job), reply.retry, "job claim failed during runner poll", runner.id);
    take(reply.pr_check, check_thrown, std::move(check), reply.retry, "PR check claim failed during runner poll",
         runner.id);
    co_return record(reply);
}

// POST /{runner_id}/shell/claim
core::Task<ApiResult<>> shell_claim(const api::AppState& state, const RunnerView& runner, const Path<Uuid>&) {
    if (runner.status == "paused") co_return std::unexpected(runner_paused());
    auto job = co_await state.store.transact(runners::claim_shell_in, runner.id);
    if (!job) co_return std::unexpected(internal(job.error()));
    if (!*job) co_return Response::empty(204);
    co_return record(**job);
}

// POST /{runner_id}/shell/{run_id}/output: the chunk is stored with the agent's secrets redacted.
core::Task<ApiResult<>> shell_output(const api::AppState& state, const RunnerView& runner, const Path<Uuid, Uuid>& path,
                                     const Json<shell::ShellOutput>& body) {
    if (body->chunk.size() > shell::kMaxChunkBytes)
        co_return std::unexpected(problem(413, "chunk_too_large", kChunkTooLarge));
    const auto run_id = path.get<1>();
    auto agent = co_await state.store.transact(shell::running_shell_agent_in, run_id, runner.id);
    if (!agent) co_return std::unexpected(internal(agent.error()));
    if (!*agent) co_return std::unexpected(problem(409, "shell_stopped", kStopShell));
    auto redactor = co_await redactor_for(state, **agent);
    if (!redactor) co_return std::unexpected(internal(redactor.error()));
    const auto chunk = redactor->redact(body->chunk);
    auto cancel = co_await state.store.transact(shell::append_shell_output_in, run_id, runner.id, chunk);
    if (!cancel) co_return std::unexpected(internal(cancel.error()));
    if (!*cancel) co_return std::unexpected(problem(409, "shell_stopped", kStopShell));
    co_return Response::json(nlohmann::json{{"cancel", **cancel}});
}

// POST /{runner_id}/shell/{run_id}/finish: the reported output, redacted whole, replaces what was
// streamed, so a secret split across chunks is caught too.
core::Task<ApiResult<>> shell_finish(const api::AppState& state, const RunnerView& runner, const Path<Uuid, Uuid>& path,
                                     const Json<shell::ShellFinish>& body) {
    const auto& status = body->status;
    if (status != "done" && status != "failed" && status != "cancelled")
        co_return std::unexpected(problem(400, "invalid_status", kBadShellStatus));
    const auto run_id = path.get<1>();
    auto agent = co_await state.store.transact(shell::running_shell_agent_in, run_id, runner.id);
    if (!agent) co_return std::unexpected(internal(agent.error()));
    if (!*agent) co_return std::unexpected(problem(409, "shell_stopped", kShellEnded));
    auto redactor = co_await redactor_for(state, **agent);
    if (!redactor) co_return std::unexpected(internal(redactor.error()));
    auto finish = *body;
    finish.output = redactor->redact(finish.output);
    if (finish.error) finish.error = redactor->redact(*finish.error);
    finish = shell::stored_finish(std::move(finish));
    auto ended = co_await state.store.transact(shell::finish_shell_in, run_id, runner.id, finish);
    if (!ended) co_return std::unexpected(internal(ended.error()));
    if (!*ended) co_return std::unexpected(problem(409, "shell_stopped", kShellEnded));
    auto announced = co_await state.store.transact(shell::announce_shell_end_in, **ended);
    if (!announced) co_return std::unexpected(internal(announced.error()));
    co_return Response::empty(204);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    runner_route<Credential::runner, heartbeat>(r, Method::post, "/{runner_id}/heartbeat", state);
    runner_route<Credential::runner, claim>(r, Method::post, "/{runner_id}/claim", state);
    runner_route<Credential::runner, poll>(r, Method::post, "/{runner_id}/poll", state);
    runner_route<Credential::runner, not_built<runners::RunnerView, Path<Uuid>, Json<runners::RunnerPrCheckResult>>>(r, Method::post, "/{runner_id}/pr-checks", state);
    runner_route<Credential::runner, shell_claim>(r, Method::post, "/{runner_id}/shell/claim", state);
    runner_route<Credential::runner, shell_output>(r, Method::post, "/{runner_id}/shell/{run_id}/output", state);
    runner_route<Credential::runner, shell_finish>(r, Method::post, "/{runner_id}/shell/{run_id}/finish", state);
    r.post<not_built<Path<Uuid>, Headers>>("/{runner_id}/terminal/claim", state).tag(Credential::terminal);
    r.get<not_built<Path<Uuid, Uuid>, Headers, WebSocketUpgrade>>("/{runner_id}/terminal/{session_id}/socket", state).tag(Credential::terminal);
    register_report_routes(r, state);
    runner_route<Credential::runner, stream>(r, Method::get, "/{runner_id}/stream", state);
}

}  // namespace nubo::routes::runner
