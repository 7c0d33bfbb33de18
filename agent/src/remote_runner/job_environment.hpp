#pragma once
// What a claimed job's back-end gets as its environment: the job's own variables once checked,
// and the variables the runner's operator passes to every job.
#include "agent/src/cli/environment.hpp"

#include "core/error.hpp"

#include <string_view>

namespace nubo::remote_runner {

// Whether a job may never set the name: the runner's and GitHub's credentials and every
// WORLD_RUNNER_ name.
bool reserved_job_name(std::string_view name);

// The job's variables in name order; the first name that is reserved, durable on a runner that
// keeps checkpoints (CODEX_HOME, WORLD_MEMORY_DIR, CLAUDE_CONFIG_DIR), or refused by the general
// name rule fails the whole map.
Result<cli::EnvMap> filtered_environment(const cli::EnvMap& environment, bool checkpointing);

// The runner's own values of the names in WORLD_RUNNER_JOB_ENV (comma-separated, trimmed), for
// the names the general rule accepts and the runner has, never GitHub's tokens.
cli::EnvMap provided_environment();

}  // namespace nubo::remote_runner
