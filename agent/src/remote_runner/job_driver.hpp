#pragma once
// One claimed job from its claim to its completion: the work runs as a task of its own while the
// driver keeps the lease alive, steers follow-ups into the work, and stops it when its time limit
// passes, its lease is gone, the server has been out of reach too long, or the runner pauses for
// an update. A stop ends the job's children and cancels the work, whose guards release the rest.
#include "agent/src/cli/job.hpp"
#include "agent/src/cli/run.hpp"
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/checkpoints/storage.hpp"
#include "agent/src/remote_runner/job_task.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/job.hpp"

#include "core/broadcast.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace nubo::remote_runner {

struct DriverTimings {
    std::chrono::milliseconds beat{15'000};          // lease heartbeat interval
    std::chrono::milliseconds beat_timeout{15'000};  // one heartbeat request
    std::chrono::seconds outage_limit{10'800};       // no heartbeat answered for this long stops the job
};

// What every job of the runner shares.
struct Driver {
    RunnerApi api;
    std::filesystem::path root;
    SharedStorage storage;                  // none on the owner's own device
    std::shared_ptr<core::Notify> wake;     // the server's wake-ups
    cli::Dispatcher dispatcher;             // empty: the back-ends themselves
    DriverTimings timings;
};

// The job's completion, or, only when a back-end's state on a checkpointing runner was left
// unsaved, the error that says so.
core::Task<Result<runners::RunnerCompletion>> execute_job(Driver driver, runners::RunnerJob job,
                                                          cli::JobContext context, outbox::Lane lane,
                                                          SharedStageTimes times);

// direct, task and followup jobs that are not lean, on a back-end that takes steering.
bool steering_on(const runners::RunnerJob& job);

// Why a lease is gone: the device slept when the wall clock moved more than a minute further than
// the monotonic clock since the last contact; then the job's time limit tells which sleep message.
std::string lease_gone_error(std::chrono::seconds wall_since_contact, std::chrono::seconds mono_since_contact,
                             std::chrono::seconds wall_since_start, std::chrono::seconds limit);

// Whether an outage this long is worth a warning: its first 30 s, then once per 5 minutes.
bool outage_warning_due(std::chrono::seconds outage);

}  // namespace nubo::remote_runner
