// The sandbox questions every back-end asks: the mode, readable SSH files, git's folders outside
// the workspace.
#include "agent/src/claude/sandbox.hpp"

#include "core/process.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace nubo::claude::sandbox {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ClaudeSandbox, Mode) {
    struct Case {
        std::optional<std::string> value;
        SandboxMode mode;
    } cases[] = {{" STRICT ", SandboxMode::Strict}, {"OFF", SandboxMode::Off}, {"none", SandboxMode::Off},
                 {"1", SandboxMode::Strict},       {"yes", SandboxMode::Preferred}, {"2", SandboxMode::Preferred},
                 {"", SandboxMode::Preferred},     {std::nullopt, SandboxMode::Preferred}};
    for (const auto& c : cases) {
        ScopedEnv v("WORLD_TASK_SANDBOX", c.value);
        EXPECT_EQ(mode(), c.mode) << c.value.value_or("unset");
    }
}

TEST(ClaudeSandbox, ReadableSshFilesArePublicOnly) {
    TempDir home;
    home.write(".ssh/work.pub", "pub");
    EXPECT_EQ(ssh_readable(std::nullopt, std::nullopt), (std::vector<std::string>{"~/.ssh/known_hosts", "~/.ssh/config"}));
    auto base = home.path().string();
    EXPECT_EQ(ssh_readable("~/.ssh/work", base + "/"),
              (std::vector<std::string>{base + "/.ssh/known_hosts", base + "/.ssh/config", base + "/.ssh/work.pub"}));
    EXPECT_EQ(ssh_readable("~/.ssh/work.pub.pub", base).back(), base + "/.ssh/work.pub");
    EXPECT_EQ(ssh_readable("ssh-ed25519 AAAAC3Nza", base).size(), 2u) << "a key literal is no file";

    EXPECT_EQ(owner_signing_keys(std::nullopt), (std::vector<std::string>{".ssh/nubo_signing.pub"}));
    EXPECT_EQ(owner_signing_keys(" /home/a/.ssh/mirel_signing.pub "),
              (std::vector<std::string>{".ssh/nubo_signing.pub", ".ssh/mirel_signing.pub"}));
    for (const auto& p : owner_ssh_readable(home.path()))
        EXPECT_TRUE(p.filename() == "known_hosts" || p.filename() == "config" || p.extension() == ".pub") << p;
}

TEST(ClaudeSandbox, GitWriteRootsAreTheClonesOfLinkedWorktrees) {
    ScopedEnv uid("WORLD_RUNNER_JOB_UID", std::nullopt);
    TempDir clone, work;
    auto git = [&](std::vector<std::string> args) {
        core::process::Command c("git", std::move(args));
        c.folder = clone.path().string();
        c.env("GIT_AUTHOR_NAME", "t");
        c.env("GIT_AUTHOR_EMAIL", "t@example.com");
        c.env("GIT_COMMITTER_NAME", "t");
        c.env("GIT_COMMITTER_EMAIL", "t@example.com");
        ASSERT_TRUE(core::process::run(c).value().success());
    };
    git({"init", "-q"});
    git({"commit", "-q", "--allow-empty", "-m", "start"});
    git({"worktree", "add", "-q", (work / "a").string()});
    git({"worktree", "add", "-q", (work / "b").string()});
    auto common = std::filesystem::canonical(clone / ".git").string();
    EXPECT_TRUE(git_write_roots({}, clone.path()).empty()) << "a plain clone";
    EXPECT_EQ(git_write_roots({}, work / "a"), std::vector<std::string>{common});
    EXPECT_EQ(git_write_roots({}, work.path()), std::vector<std::string>{common}) << "two checkouts, one clone";
}

}  // namespace
}  // namespace nubo::claude::sandbox
