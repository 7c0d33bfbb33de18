#include "agent/src/git/workspace/hygiene.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/git/workspace/commands.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <string>
#include <vector>

namespace nubo::git::workspace {

const std::string_view kCommitMsgHook = R"(#!/bin/sh
# Installed by Nubo: co-author lines are taken out of commit messages.
message="$1"
kept="$message.nubo-kept"
grep -iv '^[[:space:]]*co-authored-by:' "$message" > "$kept"
if grep -q '[^[:space:]]' "$kept"; then
    mv -f "$kept" "$message"
else
    rm -f "$kept"
fi
exit 0
)";

namespace {

// Written under a temporary name and moved into place, so a commit never runs half a hook.
constexpr std::string_view kInstall =
    "mkdir -p -- \"$1\" && printf '%s' \"$2\" > \"$1/commit-msg.nubo-new\" && chmod 755 \"$1/commit-msg.nubo-new\" && "
    "mv -f \"$1/commit-msg.nubo-new\" \"$1/commit-msg\"";

std::string error_text(const Result<core::process::Finished>& done) {
    if (!done) return done.error().what();
    return std::string(core::text::trim(core::repair_utf8(done->err)));
}

}  // namespace

core::Task<Result<void>> ensure_commit_hygiene(const cli::JobContext& job, std::filesystem::path repository) {
    auto failed = [&](const std::string& why) {
        return fail("failed to install the commit-msg hook in " + repository.string() + ": " + why);
    };
    const std::vector<std::string> common_dir{"rev-parse", "--path-format=absolute", "--git-common-dir"};
    auto common = co_await git_in(job, repository, common_dir);
    if (!common || !common->success()) co_return failed(error_text(common));
    auto hooks = (std::filesystem::path(std::string(core::text::trim(common->out))) / "nubo-hooks").string();

    auto shell = cli::job_std_command(job, "/bin/sh");
    for (auto a : {std::string_view("-c"), kInstall, std::string_view("sh"), std::string_view(hooks), kCommitMsgHook})
        shell.args.emplace_back(a);
    shell.err = core::process::Stdio::pipe;
    auto written = co_await core::blocking([&shell] { return core::process::run(shell); });
    if (!written || !written->success()) co_return failed(error_text(written));

    const std::vector<std::string> set_path{"config", "core.hooksPath", hooks};
    auto set = co_await git_in(job, repository, set_path);
    if (!set || !set->success()) co_return failed(error_text(set));
    co_return Result<void>{};
}

}  // namespace nubo::git::workspace
