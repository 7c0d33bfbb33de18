#pragma once
// What the runner heartbeat reports as held, and the metrics of a finished job.
#include "agent/src/remote_runner/running_jobs.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace nubo::remote_runner {

// The running jobs' leases in ascending order, then those whose completion is still on its way
// (`finishing`, in its order) that are not already listed: a lease counts as held until the
// server has its completion.
std::vector<Uuid> held_leases(const RunningJobs& running, std::span<const Uuid> finishing);

// How long each stage of one job took, in milliseconds.
struct JobTimes {
    std::uint64_t claim_ms = 0;
    std::optional<std::uint64_t> prepare_ms;
    std::optional<std::uint64_t> run_ms;
    std::optional<std::uint64_t> checkpoint_ms;
    std::uint64_t execute_ms = 0;
    std::uint64_t complete_ms = 0;
};

// Counts the job in runner_jobs_total (kind, cli, outcome) and observes each measured stage in
// runner_job_stage_seconds (kind, cli, stage). `outcome` is "ok", "failed" or "crashed".
void job_metrics(std::string_view kind, std::string_view cli, std::string_view outcome, const JobTimes& times);

}  // namespace nubo::remote_runner
