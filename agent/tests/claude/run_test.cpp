// Claude Code runs end to end, through a fake `claude` of our own on PATH that logs every call.
#include "agent/src/claude/command.hpp"
#include "agent/src/claude/run.hpp"
#include "agent/src/claude/sandbox.hpp"
#include "agent/src/claude/sign_in.hpp"

#include "agent/tests/support/children.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace nubo::claude {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;

// A device with the fake `claude` and `gh` on PATH, an empty home and a workspace.
struct Device {
    testing::TempDir dir;
    fs::path bin = dir.path() / "bin";
    fs::path home = dir.path() / "home";
    fs::path work = dir.path() / "work";
    ScopedEnv path{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"};
    ScopedEnv home_var{"HOME", (dir.path() / "home").string()};
    ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
    ScopedEnv no_gh{"GH_TOKEN", std::nullopt}, no_github{"GITHUB_TOKEN", std::nullopt};
    ScopedEnv no_effort{"WORLD_CLAUDE_EFFORT", std::nullopt};

    explicit Device(json scenario = json::object()) {
        fs::create_directories(bin);
        fs::create_directories(home);
        fs::create_directories(work);
        fs::create_symlink(testing::fixture("fake_claude/claude"), bin / "claude");
        fs::create_symlink(testing::fixture("fake_gh/gh"), bin / "gh");
        std::ofstream(bin / "scenario.json") << scenario.dump();
        sandbox::GITHUB_TOKEN_CACHE.entry.reset();
    }

    cli::CliOptions options(std::string model = "sonnet") const {
        cli::CliOptions o;
        o.workspace = work;
        o.prompt = "do it";
        o.model = std::move(model);
        return o;
    }

    // The logged calls: the runs' starts and what they read.
    std::vector<json> log() const {
        std::vector<json> out;
        std::ifstream in(bin / "log.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    std::vector<json> runs() const {
        auto all = log();
        std::vector<json> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const json& e) { return e.contains("argv"); });
        return out;
    }
};

std::vector<std::string> argv_of(const json& run) { return run["argv"].get<std::vector<std::string>>(); }

bool has_run(const std::vector<std::string>& argv, std::vector<std::string> seq) {
    return std::search(argv.begin(), argv.end(), seq.begin(), seq.end()) != argv.end();
}

std::string error_of(const Result<cli::CliResult>& r) { return r ? std::string("<ok>") : r.error().what(); }

TEST(ClaudeRun, RefusesAMissingOrOutdatedClaudeCode) {
    Device device;
    fs::remove(device.bin / "claude");
    auto missing = testing::run_task(prepare(device.options()));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().what().starts_with(
        "Claude Code is not installed on this device, or Nubo cannot find the claude command. Install it (curl -fsSL "))
        << missing.error().what();

    Device old(json{{"version", "2.0.14 (Claude Code)"}, {"help", "no-fork"}});
    auto outdated = testing::run_task(prepare(old.options()));
    ASSERT_FALSE(outdated);
    EXPECT_EQ(outdated.error().what(),
              "Claude Code 2.0.14 is too old for Nubo (it has no --fork-session). Update it on this device with "
              "`claude update`, then try again.");
}

TEST(ClaudeRun, AutoModeCommandLineAndSettings) {
    Device device;
    auto result = testing::run_task(run_timed(device.options()));
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->output, "done");
    auto runs = device.runs();
    ASSERT_EQ(runs.size(), 1u);
    auto argv = argv_of(runs[0]);
    EXPECT_TRUE(has_run(argv, {"-p", "--permission-mode", "auto", "--verbose", "--output-format", "stream-json",
                               "--max-turns", "0", "--model", "sonnet", "--effort", "high"}));
    EXPECT_TRUE(has_run(argv, {"--disallowed-tools", "AskUserQuestion"}));
    EXPECT_TRUE(has_run(argv, {"--strict-mcp-config"}));
    EXPECT_TRUE(has_run(argv, {"--input-format", "stream-json", "--replay-user-messages"}));
    EXPECT_EQ(argv.back(), "--replay-user-messages");
    const auto& settings = runs[0]["settings"];
    EXPECT_EQ(settings["autoMode"]["allow"][0], "$defaults");
    EXPECT_EQ(settings["includeCoAuthoredBy"], false);
    EXPECT_EQ(settings["sandbox"]["enabled"], true);
    EXPECT_EQ(settings["permissions"]["deny"].back(), "Read(//proc/**)");

    auto haiku = testing::run_task(run_timed(device.options("Claude-HAIKU")));
    ASSERT_FALSE(haiku);
    EXPECT_TRUE(haiku.error().what().starts_with("Claude Code cannot start in auto mode for model Claude-HAIKU. "));
    EXPECT_EQ(device.runs().size(), 1u) << "refused before Claude Code starts";

    auto dash = testing::run_task(run_timed(device.options(" -x")));
    EXPECT_EQ(error_of(dash), "model names cannot start with a dash");
}

TEST(ClaudeRun, SteeringReachesTheRunningTurn) {
    Device device(json{{"runs",
                        {{{{"take", true}},
                          {{"init", nullptr}},
                          {{"await", "user"}},
                          {{"result", "first"}},
                          {{"take", true}},
                          {{"result", "second"}}}}}});
    auto [tx, rx] = cli::SteerChannel::make();
    auto options = device.options();
    options.steer = cli::SteerSlot(std::move(rx));
    bool acknowledged = false;
    auto result = testing::run_task([&]() -> core::Task<Result<cli::CliResult>> {
        auto ex = co_await core::asio::this_coro::executor;
        auto steer = [&]() -> core::Task<void> { acknowledged = co_await cli::deliver(tx, "more", false); };
        core::spawn(ex, steer());
        co_return co_await run_timed(std::move(options), RunClocks{std::chrono::milliseconds(50), std::chrono::seconds(5)});
    }());
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_TRUE(acknowledged);
    EXPECT_EQ(result->output, "first\n\nsecond");
    auto log = device.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const json& e) {
        return e.contains("stdin") && e["stdin"].get<std::string>().find("\"more\"") != std::string::npos;
    }));
}

TEST(ClaudeRun, StuckToolsAreInterruptedAndBackgroundTasksAwaited) {
    ScopedEnv hang("WORLD_TOOL_HANG_SECS", "1");
    const json tool_use{{"type", "assistant"},
                        {"message", {{"id", "m1"}, {"content", {{{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}}}}}}};
    const json started{{"type", "system"}, {"subtype", "task_started"}, {"task_id", "k1"}, {"description", "build"}};
    const json ended{{"type", "system"}, {"subtype", "task_notification"}, {"task_id", "k1"}};
    struct Case {
        json steps;
        std::string output;
        std::string written;  // a line the run wrote to Claude Code
    };
    const Case cases[] = {
        {{{{"take", true}}, {{"init", nullptr}}, {{"emit", tool_use}}, {{"await", "interrupt"}}, {{"take", true}},
          {{"result", "recovered"}}},
         "recovered",
         "[runtime] A tool call ran for 0 minutes without finishing"},
        {{{{"take", true}}, {{"init", nullptr}}, {{"emit", started}}, {{"result", "a"}}, {{"emit", ended}},
          {{"take", true}}, {{"result", "b"}}},
         "a\n\nb",
         "[background tasks finished]"},
    };
    for (const auto& c : cases) {
        Device device(json{{"runs", json::array({c.steps})}});
        auto result = testing::run_task(
            run_timed(device.options(), RunClocks{std::chrono::milliseconds(50), std::chrono::seconds(5)}));
        ASSERT_TRUE(result) << error_of(result);
        EXPECT_EQ(result->output, c.output);
        auto log = device.log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const json& e) {
            return e.contains("stdin") && e["stdin"].get<std::string>().find(c.written) != std::string::npos;
        })) << c.written;
    }
}

TEST(ClaudeRun, AFallBackFromAutoKillsTheChildAndRefusesLaterRuns) {
    Device device(json{{"runs", {{{{"take", true}}, {{"init", "default"}}, {{"hang", true}}}}}});
    auto options = device.options("opus-fallback");
    auto first = testing::run_task(run_timed(options));
    EXPECT_TRUE(error_of(first).starts_with(
        "Claude Code would not start in auto mode (it fell back to default mode, where it cannot edit files or run "
        "commands). "))
        << error_of(first);
    auto second = testing::run_task(run_timed(options));
    EXPECT_TRUE(error_of(second).starts_with("Claude Code cannot start in auto mode for model opus-fallback."));
    EXPECT_EQ(device.runs().size(), 1u);
}

TEST(ClaudeRun, LeanOneShotRunAndItsFailure) {
    Device device(json{{"auth_method", "api_key"},
                       {"runs",
                        {{{{"stderr", "boom: "}}, {{"stderr_env", "ANTHROPIC_API_KEY"}}, {{"exit", 1}}},
                         {{{"init", nullptr}}, {{"noise", "progress..."}}, {{"result", "short"}}}}}});
    auto options = device.options();
    options.lean = true;
    options.extra_env["ANTHROPIC_API_KEY"] = "sk-ant-test-key-12345";
    options.mcp_config = R"({"mcpServers":{"world":{"command":"x"}}})";
    auto failed = testing::run_task(run_timed(options));
    EXPECT_EQ(error_of(failed), "Claude Code exited with code 1: boom: [REDACTED]");

    options.mcp_config.reset();
    auto ok = testing::run_task(run_timed(options));
    ASSERT_TRUE(ok) << error_of(ok);
    EXPECT_EQ(ok->output, "short");

    auto runs = device.runs();
    ASSERT_EQ(runs.size(), 2u);
    auto argv = argv_of(runs[0]);
    EXPECT_TRUE(has_run(argv, {"--dangerously-skip-permissions"}));
    // Tool servers on Anthropic's own API with Claude Code 2.1.7: its own tool search.
    EXPECT_TRUE(has_run(argv, {"--tools", "ToolSearch", "--setting-sources", ""}));
    EXPECT_EQ(runs[0]["env"].value("ENABLE_TOOL_SEARCH", ""), "true");
    EXPECT_TRUE(has_run(argv_of(runs[1]), {"--dangerously-skip-permissions"}));
    EXPECT_TRUE(has_run(argv_of(runs[1]), {"--tools", "", "--setting-sources", ""}));
    EXPECT_TRUE(has_run(argv, {"--effort", "medium"}));
    EXPECT_FALSE(runs[0].contains("settings")) << "no sandbox and no settings for a lean run";
    const auto& mcp = runs[0]["mcp_config"];
    EXPECT_EQ(mcp["mode"], "0o600");
    EXPECT_TRUE(fs::path(mcp["path"].get<std::string>()).filename().string().starts_with("nubo-claude-mcp-"));
    EXPECT_FALSE(fs::exists(mcp["path"].get<std::string>())) << "removed after the run";
    auto log = device.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const json& e) { return e.value("stdin_plain", "") == "do it"; }));
}

TEST(ClaudeRun, TheOwnersGithubTokenAndPrivateKeyStayOutOfTheSandbox) {
    Device device;
    ScopedEnv token("FAKE_GH_TOKEN", "gho_devicetoken123");
    ScopedEnv gh_log("FAKE_GH_LOG", (device.dir.path() / "gh.log").string());
    auto result = testing::run_task(run_timed(device.options()));
    ASSERT_TRUE(result) << error_of(result);
    auto runs = device.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(fs::exists(device.dir.path() / "gh.log")) << "gh was asked";
    EXPECT_FALSE(runs[0]["env"].contains("GH_TOKEN"));
    auto read = runs[0]["settings"]["sandbox"]["filesystem"]["allowRead"];
    EXPECT_NE(std::find(read.begin(), read.end(), "~/.ssh/nubo_signing.pub"), read.end());
    EXPECT_EQ(std::find(read.begin(), read.end(), "~/.ssh/nubo_signing"), read.end());
}

TEST(ClaudeRun, LongArgumentsAreCappedOrRefusedBeforeStarting) {
    Device device;
    auto options = device.options();
    options.system_prompt = std::string(200 * 1024, 'x');
    auto refused = testing::run_task(run_timed(options));
    EXPECT_TRUE(error_of(refused).starts_with("The system prompt for Claude Code is ")) << error_of(refused);
    EXPECT_TRUE(device.runs().empty());

    testing::LogCapture logs("nubo_agent::claude");
    options = device.options();
    json approvals = json::array();
    for (int i = 0; i < 600; ++i) approvals.push_back(std::string(76, 'a') + std::to_string(1000 + i));
    options.extra_env["NUBO_APPROVED_ACTIONS"] = approvals.dump();
    auto result = testing::run_task(run_timed(options));
    ASSERT_TRUE(result) << error_of(result);
    auto runs = device.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LT(runs[0]["settings_bytes"].get<std::size_t>(), kMaxArgBytes);
    auto left_out = logs.with_message("Approved actions left out of Claude Code's auto mode: the settings were too long");
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_GT(std::stoul(left_out[0].fields["left_out"]), 0u);
}

TEST(ClaudeRun, AHungGhDelaysARunByTheProbeLimitOnly) {
    Device device;
    ScopedEnv hang("FAKE_GH_HANG", "1");
    auto started = std::chrono::steady_clock::now();
    auto result = testing::run_task(run_timed(device.options()));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_GE(took, detect::kProbeLimit);
    EXPECT_LT(took, detect::kProbeLimit + std::chrono::seconds(10));
}

}  // namespace
}  // namespace nubo::claude
