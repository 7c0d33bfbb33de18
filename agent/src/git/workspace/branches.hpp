#pragma once
// Branch names of quest worktrees: the family a job's branch belongs to, the older form of its
// name, the first free name, and when a base branch was last fetched.
#include "agent/src/cli/job.hpp"

#include "core/runtime.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::git::workspace {

// The name itself, or the candidate followed by "-" and one to three ASCII digits.
bool is_branch_of(std::string_view name, std::string_view candidate);
// Without "/" and ending in "-" and 8 hexadecimal digits: the part before that "-".
std::optional<std::string> legacy_branch(std::string_view branch);
// The branch itself, else the branch with "-2", "-3", ...: the first name git's show-ref does
// not find in the repository.
core::Task<std::string> unused_branch_name(const cli::JobContext& job, std::filesystem::path repository,
                                           std::string branch);

// The process-wide memory of fetches, per (repository, base branch): a pair fetched less than
// 180 seconds ago counts as recent.
bool fetched_recently(const std::filesystem::path& repository, std::string_view base);
void mark_fetched(const std::filesystem::path& repository, std::string_view base);

}  // namespace nubo::git::workspace
