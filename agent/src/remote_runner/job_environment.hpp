#pragma once
// What a claimed job's back-end gets as its environment: the job's own variables once checked,
// and the variables the runner's operator passes to every job.
#include "agent/src/cli/environment.hpp"

#include "core/error.hpp"

#include <filesystem>
#include <optional>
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

namespace nubo::runners {
struct RunnerJob;
}

namespace nubo::remote_runner {

// Where the job's shared tool servers keep their sign-ins: root/mcp-auth/<owner, else agent>.
std::filesystem::path sign_in_home(const std::filesystem::path& root, const runners::RunnerJob& job);

// The Google application-default-credentials file an omp job was granted, once it is checked:
// a private job of the owner's own Mac, with the same path in its variables, a file of the
// runner user's own (mode 0600, reached without following a link) in a folder directly under
// ~/.config other than gcloud. Nothing when the job names none or local models were found.
Result<std::optional<std::filesystem::path>> vertex_adc_file(const runners::RunnerJob& job, const cli::EnvMap& env,
                                                             bool own_mac, bool room_answer, bool local_omp_models);

// Keeps Claude Code's user settings out of jobs' reach before any job runs: the runner's own file
// loses group and other write; a root file nobody else can write stays; any other is moved aside.
Result<void> protect_user_settings();

}  // namespace nubo::remote_runner
