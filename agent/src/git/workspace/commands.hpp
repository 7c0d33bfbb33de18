#pragma once
// Git run by the runner for workspace work: as the job user where one is configured, with the
// repository's program-running settings switched off, and never with the runner's GitHub tokens.
#include "agent/src/cli/job.hpp"

#include "core/error.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nubo::git::workspace {

// Git in `folder` run to its end, both output streams captured; an error only when it could not
// start.
core::Task<Result<core::process::Finished>> git_in(const cli::JobContext& job, const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args);

}  // namespace nubo::git::workspace
