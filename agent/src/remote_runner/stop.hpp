#pragma once
// How runner mode stops: SIGTERM drains and stops with success, SIGUSR1 (before an update)
// pauses the running jobs and does the same, and a job's fatal error drains and stops with that
// error so that the supervisor starts the runner again. Jobs still running when the drain ends
// are reported as failed and retryable, so the server learns of them at once.
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"
#include "agent/src/remote_runner/running_jobs.hpp"

#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace nubo::remote_runner {

// Set once SIGUSR1 asked the running jobs to pause for an update; never cleared.
inline std::atomic<bool> UPDATE_PAUSE{false};

namespace update_notify {
// Running jobs wait on it to learn of the update pause.
core::Notify& notify();
}  // namespace update_notify

inline constexpr std::string_view kUpdatePauseText = "Paused while Nubo restarted for an update";

using StopChannel = core::Channel<std::monostate>;

// Each waits for the first of its signal, then sends one stop message and ends.
core::Task<void> sigterm_task(StopChannel::Sender stop);
core::Task<void> sigusr1_task(StopChannel::Sender stop);

// What a stop path needs of the runner.
struct StopParts {
    RunnerApi api;
    std::filesystem::path root;
    SharedRunningJobs running;
    outbox::Outbox outbox;
    std::shared_ptr<core::Notify> job_end;
};

// Drains for WORLD_RUNNER_DRAIN_SECS (30 by default), or 20 s with the update text after SIGUSR1.
core::Task<void> stop_after_sigterm(const StopParts& parts);
// Drains for 30 s and gives the error back.
core::Task<Error> stop_after_fatal(const StopParts& parts, Error error);
// Lets the running jobs end for up to `drain`, keeping their leases alive meanwhile, then
// reports each one still running as cut short by `message`.
core::Task<void> wind_down(const StopParts& parts, std::string message, std::chrono::seconds drain);

// The report of a job the wind-down cut short.
runners::RunnerCompletion cut_short(std::string message, std::string workspace_key);

}  // namespace nubo::remote_runner
