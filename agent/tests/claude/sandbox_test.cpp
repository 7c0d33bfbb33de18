// The sandbox questions every back-end asks: the mode, readable SSH files, git's folders outside
// the workspace.
#include "agent/src/claude/sandbox.hpp"

#include "core/process.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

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

TEST(ClaudeSandbox, SettingsForARun) {
    using nlohmann::json;
    EXPECT_EQ(settings(SandboxMode::Off, {}, std::nullopt, {}, false), std::nullopt);
    auto fast = settings(SandboxMode::Off, {}, std::nullopt, {}, true);
    ASSERT_TRUE(fast);
    open_for_owner(*fast);
    exclude_commands(*fast, {"x"});
    EXPECT_EQ(*fast, (json{{"fastMode", true}})) << "no sandbox is made up later";

    ScopedEnv no_ssh_agent("SSH_AUTH_SOCK", std::nullopt);
    auto plain = settings(SandboxMode::Preferred, {}, std::nullopt, {}, false);
    ASSERT_TRUE(plain);
    const auto& box = (*plain)["sandbox"];
    EXPECT_EQ(box["failIfUnavailable"], false);
    EXPECT_FALSE(box.contains("excludedCommands"));
    EXPECT_FALSE(box["network"].contains("allowUnixSockets"));
    EXPECT_EQ(box["filesystem"]["denyWrite"], json::array());
    EXPECT_EQ(box["filesystem"]["allowWrite"].size(), kCacheDirs.size());
    auto names = box["credentials"]["envVars"];
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; }));
    EXPECT_NE(std::find(names.begin(), names.end(), json{{"mode", "deny"}, {"name", "ANTHROPIC_API_KEY"}}), names.end());

    cli::EnvMap job{{"ANTHROPIC_API_KEY", "p"}, {"WORLD_GITHUB_GATE", "/run/gate.sock"}, {"WORLD_APPS_LAUNCHER", "/bin/apps"}};
    auto gated = settings(SandboxMode::Strict, job, std::filesystem::path("/tmp/mcp.json"), {"/repo/.git/"}, true);
    ASSERT_TRUE(gated);
    const auto& g = (*gated)["sandbox"];
    EXPECT_EQ(g["failIfUnavailable"], true);
    EXPECT_EQ((*gated)["fastMode"], true);
    auto g_names = g["credentials"]["envVars"];
    EXPECT_EQ(std::find(g_names.begin(), g_names.end(), json{{"mode", "deny"}, {"name", "ANTHROPIC_API_KEY"}}), g_names.end());
    EXPECT_EQ(g["filesystem"]["denyWrite"], (json{"/repo/.git/config", "/repo/.git/config.worktree",
                                                  "/repo/.git/worktrees/*/config.worktree"}));
    EXPECT_EQ(g["network"]["allowUnixSockets"], json::array({"/run/gate.sock"}));
    EXPECT_EQ(g["excludedCommands"], (json{"/bin/apps", "/bin/apps:*", "/bin/apps *"}));
    auto deny = (*gated)["permissions"]["deny"];
    for (const char* rule : {"Read(~/.config/gh)", "Read(//tmp/mcp.json)", "Read(//tmp/mcp.json/**)"})
        EXPECT_NE(std::find(deny.begin(), deny.end(), rule), deny.end()) << rule;
    EXPECT_EQ(deny.back(), "Read(//proc/**)");

    (*gated)["sandbox"]["filesystem"]["allowRead"].push_back("~/.ssh/nubo_signing.pub");
    open_for_owner(*gated);
    auto read = (*gated)["sandbox"]["filesystem"]["allowRead"];
    EXPECT_EQ(std::count(read.begin(), read.end(), "~/.ssh/nubo_signing.pub"), 1);
    EXPECT_EQ(std::count(read.begin(), read.end(), "~/.ssh/nubo_signing"), 0);
    exclude_commands(*gated, {"/bin/stop x"});
    EXPECT_EQ((*gated)["sandbox"]["excludedCommands"].back(), "/bin/stop x");
}

}  // namespace
}  // namespace nubo::claude::sandbox
