#pragma once
// The task of one claimed job: runs the job's work as its job user, turns what comes back (a
// completion, a breakdown, a failed job-user set-up) into exactly one completion for the job's
// lane, records the job's timings and metrics, and gives the job's slot and table entry back.
#include "agent/src/cli/job.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"
#include "agent/src/remote_runner/running_jobs.hpp"

#include "shared/src/runners/job.hpp"

#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::remote_runner {

// How long the job task waits for its lane to take the completion. The lane keeps the completion
// journalled and delivers it whatever happens, so waiting longer would only hold the job's slot
// through an outage.
inline constexpr std::chrono::seconds kHandOffLimit{30};

// The stage durations of one job in milliseconds, filled by the job's work as stages end.
struct StageTimes {
    std::mutex mutex;  // guards the three durations
    std::optional<std::uint64_t> prepare_ms;
    std::optional<std::uint64_t> run_ms;
    std::optional<std::uint64_t> checkpoint_ms;
};
using SharedStageTimes = std::shared_ptr<StageTimes>;

// The job's work: its completion, or an error when handling the job itself broke down.
using Execute = std::function<core::Task<Result<runners::RunnerCompletion>>(
    const runners::RunnerJob& job, cli::JobContext context, outbox::Lane lane, SharedStageTimes times)>;

// What the poll loop hands the job task.
struct JobStart {
    std::shared_ptr<void> slot;  // the job's slot permit, freed when released
    Result<std::optional<cli::JobUid>> uid;
    std::uint64_t claim_ms = 0;
    runners::RunnerJob job;
    outbox::Lane lane;
    core::Channel<Error>::Sender fatal;
    SharedRunningJobs running;
    std::shared_ptr<core::Notify> job_done;
};

// The completion the job task reports for a job whose work broke down.
runners::RunnerCompletion failure_completion(const Error& error, std::string workspace_key);

core::Task<void> job_task(JobStart start, Execute execute);

}  // namespace nubo::remote_runner
