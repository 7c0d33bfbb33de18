#include "agent/src/git/workspace/commands.hpp"

#include "agent/src/cli/job_user.hpp"

namespace nubo::git::workspace {

core::Task<Result<core::process::Finished>> git_in(const cli::JobContext& job, const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args) {
    auto command = co_await cli::workspace_command(job, "git", folder);
    // Git reaches GitHub only through its configuration, never with the runner's tokens.
    command.env_remove("GH_TOKEN");
    command.env_remove("GITHUB_TOKEN");
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.folder = folder.string();
    command.out = core::process::Stdio::pipe;
    command.err = core::process::Stdio::pipe;
    co_return co_await core::blocking([&command] { return core::process::run(command); });
}

}  // namespace nubo::git::workspace
