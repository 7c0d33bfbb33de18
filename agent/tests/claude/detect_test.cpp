// Finding the installed Claude Code program.
#include "agent/src/claude/detect.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nubo::claude::detect {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A `claude` file in `folder`, executable or not.
fs::path install(const fs::path& folder, bool executable = true) {
    fs::create_directories(folder);
    auto program = folder / "claude";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return program;
}

struct Environment {
    TempDir home;
    ScopedEnv home_var{"HOME", home.path().string()};
    ScopedEnv pnpm{"PNPM_HOME", std::nullopt}, volta{"VOLTA_HOME", std::nullopt}, bun{"BUN_INSTALL", std::nullopt},
        nvm{"NVM_DIR", std::nullopt};
};

TEST(ClaudeDetect, SearchesPathThenTheUsualFoldersButNeverThePackageCaches) {
    Environment env;
    const auto& home = env.home.path();
    auto on_path = home / "bin";
    install(on_path, false);  // no execute bit: passed over
    ScopedEnv path("PATH", on_path.string() + "://usr/bin");

    EXPECT_EQ(locate(), std::nullopt);

    // A PNPM_HOME inside a cache that jobs may write is never searched.
    install(home / ".npm/global");
    ScopedEnv pnpm("PNPM_HOME", (home / ".npm/global").string());
    EXPECT_EQ(locate(), std::nullopt);

    auto local = install(home / ".local/bin");
    auto found = locate();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, local);
    EXPECT_EQ(found->path, (home / ".local/bin").string() + ":" + on_path.string() + "://usr/bin");

    // Reached through PATH (spelled differently): no PATH of its own.
    auto listed = install(on_path);
    ScopedEnv path_again("PATH", on_path.string() + "//");
    found = locate();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, fs::path(on_path.string() + "//") / "claude");
    EXPECT_EQ(found->path, std::nullopt);
}

TEST(ClaudeDetect, TakesTheNewestNodeVersionOfNvmThatHasClaude) {
    TempDir versions;
    for (const char* v : {"v18.20.4", "v20.11.1", "v9.11.2"}) install(versions / v / "bin");
    fs::create_directories(versions / "v22.0.0/bin");  // newer, without claude
    EXPECT_EQ(newest_nvm_bin(versions.path()), versions / "v20.11.1/bin");
    EXPECT_EQ(newest_nvm_bin(versions / "missing"), std::nullopt);

    EXPECT_LT(version_key("9.4.0"), version_key("v20.11.1"));
    EXPECT_LT(version_key("20.1"), version_key("20.1.0"));
    EXPECT_EQ(version_key("vv1.0-rc1.+2"), (std::vector<std::uint64_t>{1, 0, 2}));
}

TEST(ClaudeCaps, ReadsOptionsModesAndEffortsFromTheHelp) {
    auto caps = Caps::parse("2.1.7",
                            "Usage: claude [options]\n  --print   Print\n  --model=<name>,  the model\n"
                            "  --permission-mode <mode>  Permission mode (choices: \"acceptEdits\", \"auto\",\n"
                            "       \"default\")\n  --effort <level>  Effort (low, medium, bogus, high)\n  --");
    EXPECT_TRUE(caps.known);
    EXPECT_TRUE(caps.flags.contains("--model"));
    EXPECT_FALSE(caps.flags.contains("--")) << "too short to be an option";
    EXPECT_EQ(caps.modes, (std::vector<std::string>{"acceptEdits", "auto", "default"}));
    EXPECT_EQ(caps.efforts, (std::vector<std::string>{"low", "medium", "high"}));
    EXPECT_TRUE(caps.mode("auto"));
    EXPECT_FALSE(caps.mode("dontAsk"));

    auto other = Caps::parse("1.0", "--permission-mode <mode> (choices: \"x\")");
    EXPECT_FALSE(other.known);
    EXPECT_TRUE(other.flags.empty() && other.modes.empty());
    EXPECT_TRUE(other.mode("anything"));
    EXPECT_EQ(other.outdated(), std::nullopt);
}

TEST(ClaudeCaps, EffortLevelsStepDownToWhatIsOffered) {
    auto with = [](std::vector<std::string> efforts, bool flag = true) {
        Caps c;
        c.known = true;
        if (flag) c.flags.insert("--effort");
        c.efforts = std::move(efforts);
        return c;
    };
    struct Case {
        Caps caps;
        const char* wanted;
        std::optional<std::string> got;
    };
    const Case cases[] = {
        {with({"low", "medium", "high"}), "max", "high"},
        {with({"low", "medium", "high"}), "xhigh", "high"},
        {with({"low", "medium", "high"}), "low", "low"},
        {with({"medium", "high"}), "low", std::nullopt},
        {with({}), "whatever", "whatever"},
        {with({"low"}, false), "low", std::nullopt},
        {Caps::unknown(), "max", "max"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.caps.effort(c.wanted), c.got) << c.wanted;
}

TEST(ClaudeCaps, NamesTheOptionsAnOutdatedClaudeCodeLacks) {
    Caps caps = Caps::parse(std::nullopt, "--print --output-format --system-prompt --strict-mcp-config --setting-sources");
    EXPECT_EQ(caps.outdated(),
              "Claude Code on this device is too old for Nubo (it has no --tools, --fork-session). Update it on this "
              "device with `claude update`, then try again.");
}

}  // namespace
}  // namespace nubo::claude::detect
