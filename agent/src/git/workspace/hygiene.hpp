#pragma once
// The commit-message hook of the runner's clones: co-author lines that coding agents add are
// taken out of every commit message.
#include "agent/src/cli/job.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <filesystem>
#include <string_view>

namespace nubo::git::workspace {

// The hook's text: drops the lines that begin, after optional white space, with
// "co-authored-by:" in any case, and leaves a message that would be left blank as it was.
extern const std::string_view kCommitMsgHook;

// Writes the hook as nubo-hooks/commit-msg in the repository's common git folder (as the job
// user where one is configured, under a temporary name first) and points core.hooksPath at it.
core::Task<Result<void>> ensure_commit_hygiene(const cli::JobContext& job, std::filesystem::path repository);

}  // namespace nubo::git::workspace
