#pragma once
// The local repositories that workspaces are made from (a checkout the person mapped in, or the
// runner's own clone below repos/) and the way runner code runs git for workspace work.
#include "agent/src/cli/job.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::remote_runner::workspaces {

// Git in `folder` as the job user where one is configured, without GitHub tokens in its
// environment: nothing, or "git ARGS failed: STDERR".
core::Task<Result<void>> run_git(const cli::JobContext& job, std::filesystem::path folder, std::vector<std::string> args);
// The same, giving git's standard output (which must be UTF-8).
core::Task<Result<std::string>> git_output(const cli::JobContext& job, std::filesystem::path folder,
                                           std::vector<std::string> args);
// "selected repository is not a Git repository" unless git finds a repository in `folder`.
core::Task<Result<void>> ensure_git_repo(const cli::JobContext& job, std::filesystem::path folder);

// The HTTPS address the runner clones `repo` (owner/name) from: WORLD_RUNNER_GITHUB_URL, else
// the public site, then "/owner/name.git".
std::string clone_address(std::string_view repo);

// The local repository of `repo` (a name validate_repo accepts): the canonical checkout that
// WORLD_RUNNER_REPOSITORIES maps it to, else root/repos/owner/name, cloned on first use. A clone
// is made under a fresh temporary name beside its place and moved there only when complete, one
// clone of a repository at a time, so a failed clone leaves nothing that a later job would use.
core::Task<Result<std::filesystem::path>> repository_path(const cli::JobContext& job, std::filesystem::path root,
                                                          std::string repo);

}  // namespace nubo::remote_runner::workspaces
