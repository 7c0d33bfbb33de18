#pragma once
// A shell command typed in an agent's chat, run in the agent's workspace folder on this device:
// its output goes up while it runs (redacted of the host's secrets, at most 250,000 bytes in all),
// a cancel from the server or the time limit ends its process tree, and its end is reported once.
#include "agent/src/cli/job.hpp"
#include "agent/src/remote_runner/api.hpp"

#include "shared/src/redaction/redactor.hpp"
#include "shared/src/shell/shell.hpp"

#include "core/runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace nubo::remote_runner {

inline constexpr std::size_t kShellOutputLimit = 250'000;

// Runs the command and posts its finish; an error when the workspace could not be prepared or
// the finish could not be posted.
core::Task<Result<>> execute_shell(RunnerApi api, std::filesystem::path root, shell::ShellJob job,
                                   cli::JobContext context = {});

// Uploads the pending text (within what is left of the job's budget, cut between whole
// characters) and honours a cancel in the answer by ending the shell's process tree. Problems
// are logged; the shell goes on.
core::Task<void> flush_shell(const RunnerApi& api, const Uuid& shell_id, std::string& pending, std::uint64_t& sent,
                             std::optional<std::string>& reason, std::uint32_t pid);

// The finish of a command that did not start.
shell::ShellFinish failed_shell(std::string error);

}  // namespace nubo::remote_runner
