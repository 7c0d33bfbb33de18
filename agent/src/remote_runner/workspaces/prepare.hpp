#pragma once
// The folder a job works in: its workspace key below the runner's workspaces/ folder, made for
// the job group and reused by every later job of the same key.
#include "agent/src/cli/job.hpp"

#include "shared/src/runners/job.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace nubo::remote_runner::workspaces {

// The canonical path of the workspace folder: a plain folder without a repository; with one, a
// linked worktree of the local repository on the job's branch (a free local branch of its family,
// else a new one cut from the base), built under a temporary name and moved into place. A folder
// that exists is used as it is, without any git command.
core::Task<Result<std::filesystem::path>> prepare_workspace(const cli::JobContext& job, std::filesystem::path root,
                                                            runners::RunnerWorkspace workspace);

// "world-" and the key in lower case, every character but a-z, 0-9 and "_" as "-", with the
// dashes at both ends removed.
std::string compose_project_name(std::string_view key);

}  // namespace nubo::remote_runner::workspaces
