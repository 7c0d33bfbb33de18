#pragma once
// The work of one claimed job: the checks that refuse it, the workspace, the environment with its
// secret values, the files it needs on disk, the prompt, the run of its back-end with the events
// forwarded, and the outcome. The driver runs it beside the lease heartbeat and may stop it at
// any await: everything it holds is released by its own guards.
#include "agent/src/cli/job.hpp"
#include "agent/src/cli/run.hpp"
#include "agent/src/cli/steering.hpp"
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/checkpoints/storage.hpp"
#include "agent/src/remote_runner/job_state.hpp"
#include "agent/src/remote_runner/job_task.hpp"
#include "agent/src/remote_runner/outbox/outbox.hpp"

#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/job.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::remote_runner {

// The largest image or attached file, and all attached files of a job together.
inline constexpr std::size_t kUploadLimit = 10'485'760;
inline constexpr std::size_t kAttachmentsLimit = 25'165'824;

struct WorkInputs {
    std::shared_ptr<const runners::RunnerJob> job;
    std::filesystem::path root;
    SharedStorage storage;  // none on the owner's own device
    cli::JobContext context;
    std::shared_ptr<JobShared> shared;
    std::optional<cli::SteerReceiver> steer;  // when the driver steers this job
    outbox::Lane lane;
    SharedStageTimes times;
    cli::Dispatcher dispatcher;  // empty: the back-ends themselves
};

// The job's outcome (the completion's fields the work fills), or the sentence it failed with.
core::Task<Result<runners::RunnerCompletion>> execute_job_inner(WorkInputs in);

// The summary of a quest's work for its report: the commits ahead of origin/<base> and the
// uncommitted changes, from `git log --oneline` and `git diff --stat` output.
std::string work_summary(std::string_view base, std::string_view log, std::string_view diff_stat);

}  // namespace nubo::remote_runner
