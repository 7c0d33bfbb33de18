#pragma once
// The folder a job works in: its workspace key below the runner's workspaces/ folder, made for
// the job group and reused by every later job of the same key.
#include "shared/src/runners/job.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace nubo::remote_runner::workspaces {

// The canonical path of the workspace folder. A workspace with a repository that has no folder
// yet needs its worktree, which this runner does not build yet: that is refused.
core::Task<Result<std::filesystem::path>> prepare_workspace(std::filesystem::path root,
                                                            runners::RunnerWorkspace workspace);

// "world-" and the key in lower case, every character but a-z, 0-9 and "_" as "-", with the
// dashes at both ends removed.
std::string compose_project_name(std::string_view key);

}  // namespace nubo::remote_runner::workspaces
