// How nubo-agent picks its role: by the name it was started under, then by its first argument.
#include "agent/src/main/entry.hpp"

#include "agent/tests/support/agent_program.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace nubo::main {
namespace {

using testing::run_agent;
using testing::ScopedEnv;

TEST(Entry, ProgramNamesAreExactBytes) {
    struct Case {
        const char* argv0;
        std::optional<std::string_view> github;
    } cases[] = {
        {"/usr/local/bin/git", "git"}, {"gh", "gh"},           {"/bin/git-tool", std::nullopt},
        {"GIT", std::nullopt},         {"git2", std::nullopt}, {"/git/\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(github_tool(c.argv0), c.github) << c.argv0;

    {
        ScopedEnv hub("NUBO_CMD_HUB", "");
        EXPECT_TRUE(command_hub_shell("/tmp/links/bash"));
        EXPECT_TRUE(command_hub_shell("zsh"));
        EXPECT_FALSE(command_hub_shell("/bin/bash.exe"));
    }
    ScopedEnv no_hub("NUBO_CMD_HUB", std::nullopt);
    EXPECT_FALSE(command_hub_shell("/bin/bash"));
}

TEST(Entry, TheFirstArgumentPicksTheRole) {
    testing::TempDir dir;
    auto bash = dir / "bash";
    std::filesystem::create_symlink(testing::agent_binary(), bash);
    // Without a database the service stops at its configuration, after saying it found no file.
    std::map<std::string, std::string> env = {{"CONFIG_PATH", (dir / "none.yaml").string()}, {"NO_COLOR", "1"},
                                              {"REPOS_DIR", (dir / "repos").string()}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string program;
        bool service;
        std::string error;
    } cases[] = {
        {"no argument", {}, testing::agent_binary(), true, "Error: DATABASE_URL is required"},
        {"MCP in capitals", {"MCP"}, testing::agent_binary(), true, "Error: DATABASE_URL is required"},
        {"runner", {"runner"}, testing::agent_binary(), false, "Error: WORLD_RUNNER_URL is required"},
        {"Runner in capitals", {"Runner"}, testing::agent_binary(), true, "Error: DATABASE_URL is required"},
        {"bash without the hub", {"-c", "ls"}, bash.string(), true, "Error: DATABASE_URL is required"},
        {"mcp-launch without its specification", {"mcp-launch"}, testing::agent_binary(), false,
         "Error: missing MCP launch specification\n"},
        {"the screen gate", {"screen"}, testing::agent_binary(), false, "Error: nubo-agent screen is not built yet\n"},
    };
    for (const auto& c : cases) {
        auto ran = run_agent(c.args, env, {}, dir.path().string(), c.program);
        EXPECT_EQ(ran.status, 1) << c.name << ": " << ran.err;
        EXPECT_TRUE(ran.err.starts_with(c.error)) << c.name << ": " << ran.err;
        bool warned = ran.out.find("Config file not found at " + env["CONFIG_PATH"]) != std::string::npos;
        EXPECT_EQ(warned, c.service) << c.name << ": " << ran.out;
    }
}

// Started as the command hub's shell, the program checks the owner's command rules and then
// becomes the real shell.
TEST(Entry, TheCommandHubShellAppliesTheRulesBeforeTheRealShellRuns) {
    testing::TempDir dir;
    auto bash = dir / "bash";
    std::filesystem::create_symlink(testing::agent_binary(), bash);
    struct Case {
        std::optional<std::string> rules;
        std::string script;
        int status;
        std::string out, err;
    };
    const std::string tail = ". Your owner sets command rules in Settings > Keys or by asking their main agent.\n";
    for (const auto& c : {Case{std::nullopt, "rm -f none; echo ran", 0, "ran\n", ""},
                          Case{R"({"deny":[["rm"]]})", "echo ran", 0, "ran\n", ""},
                          Case{R"({"deny":[["rm"]]})", "echo $(rm x)", 126, "",
                               "Nubo blocked this command: `rm x` matches a blocked command rule" + tail},
                          Case{"", "echo ran", 126, "",
                               "Nubo blocked this command: `-c echo ran` could not be checked because the command rules are unreadable" + tail}}) {
        std::map<std::string, std::string> env{{"NUBO_CMD_HUB", (dir / "hub.sock").string()}};
        if (c.rules) env["NUBO_COMMAND_RULES"] = *c.rules;
        // The shell the agent asked for is this very program: the shim falls back to /bin/bash.
        env["NUBO_REAL_SHELL"] = bash.string();
        auto ran = run_agent({"-c", c.script}, env, {}, dir.path().string(), bash.string());
        EXPECT_EQ(ran.status, c.status) << c.script << ": " << ran.err;
        EXPECT_EQ(ran.out, c.out) << c.script;
        EXPECT_EQ(ran.err, c.err) << c.script;
    }
}

// The gates run in the program as jobs call them, with their own exit codes and error lines.
TEST(Entry, TheStopAndOutsideGatesAnswerFromTheProgram) {
    testing::TempDir dir;
    for (std::string gate : {"stop", "outside"}) {
        auto ran = run_agent({gate, dir.path().string(), "true"});
        EXPECT_EQ(ran.status, 2) << gate << ": " << ran.err;
        EXPECT_EQ(ran.err, gate + ": this is not a Nubo session folder of this user\n");
    }
}

}  // namespace
}  // namespace nubo::main
