#include "agent/src/remote_runner/job_task.hpp"

#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/heartbeats.hpp"
#include "agent/src/remote_runner/sleep.hpp"

#include "shared/src/telemetry/metrics.hpp"

#include "core/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace nubo::remote_runner {

using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool session_scoped(std::string_view kind) { return kind == "quick" || kind == "direct"; }

// The bookkeeping lives outside the coroutine: log fields and metric labels are initializer
// lists, which must not live in a coroutine frame.
void count_running(const std::string& kind, double delta) { telemetry::add("runner_jobs_running", {{"kind", kind}}, delta); }

void warn_uid_failed(const Error& error) { core::log::warn(kLogTarget, "Job uid setup failed", {{"error", error.what()}}); }

void record_timing(const runners::RunnerJob& job, std::string_view outcome, JobTimes timing, StageTimes& times) {
    {
        std::lock_guard g(times.mutex);
        timing.prepare_ms = std::exchange(times.prepare_ms, std::nullopt);
        timing.run_ms = std::exchange(times.run_ms, std::nullopt);
        timing.checkpoint_ms = std::exchange(times.checkpoint_ms, std::nullopt);
    }
    core::log::Fields fields{{"claim_ms", timing.claim_ms}};
    for (auto [name, ms] : {std::pair{"prepare_ms", timing.prepare_ms}, std::pair{"run_ms", timing.run_ms},
                            std::pair{"checkpoint_ms", timing.checkpoint_ms}}) {
        if (ms) fields.push_back({name, *ms});
    }
    fields.push_back({"execute_ms", timing.execute_ms});
    fields.push_back({"complete_ms", timing.complete_ms});
    core::log::info(kLogTarget, "Job timing", fields);
    job_metrics(job.kind, job.cli, outcome, timing);
}

}  // namespace

runners::RunnerCompletion failure_completion(const Error& error, std::string workspace_key) {
    runners::RunnerCompletion c;
    c.exit_code = 1;
    c.error = error.what();
    c.workspace_key = std::move(workspace_key);
    c.retryable = true;
    return c;
}

core::Task<void> job_task(JobStart start, Execute execute) {
    const auto& job = start.job;
    auto workspace_key = job.workspace.key;
    auto times = std::make_shared<StageTimes>();
    count_running(job.kind, 1);
    auto started = Clock::now();

    runners::RunnerCompletion completion;
    std::string_view outcome = "failed";
    if (!start.uid) {
        warn_uid_failed(start.uid.error());
        completion = failure_completion(start.uid.error(), workspace_key);
    } else {
        cli::JobContext context;
        context.uid = std::move(*start.uid);
        if (session_scoped(job.kind)) context.session_temp = job.session_id;
        context.spawn_sink = cli::new_spawn_sink();
        auto done = co_await execute(job, std::move(context), start.lane, times);
        if (!done) {
            outcome = "crashed";
            completion = failure_completion(done.error(), workspace_key);
            start.fatal.send(std::move(done.error()));
        } else {
            completion = std::move(*done);
            if (!completion.error && completion.exit_code == 0) outcome = "ok";
        }
    }

    JobTimes timing;
    timing.claim_ms = start.claim_ms;
    timing.execute_ms = ms_since(started);
    auto handing = Clock::now();
    co_await (start.lane.complete(std::move(completion)) || sleep_for(kHandOffLimit));
    timing.complete_ms = ms_since(handing);
    record_timing(job, outcome, timing, *times);
    count_running(job.kind, -1);
    start.slot.reset();
    start.running->remove(job.lease_id);
    start.job_done->notify_one();
    start.job_done->notify_waiters();
}

}  // namespace nubo::remote_runner
