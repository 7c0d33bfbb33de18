// Chat shell commands: output streamed within its budget, the end reported once, cancels and
// time limits ending the command, and no host secret reaching the server.
#include "agent/src/remote_runner/shell_job.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::remote_runner {
namespace {

using nlohmann::json;
using testing::FakeNubo;
using testing::run_task;
using testing::TempDir;

const Uuid kShell = core::parse_uuid("5e000000-0000-4000-8000-000000000001").value();

struct Ran {
    std::string uploaded;   // every chunk, in order
    std::size_t uploads = 0;
    json finish;
};

// Runs the command against a stand-in that answers output uploads with `output_status`.
Ran run_shell(const std::string& command, std::uint64_t timeout_secs, unsigned output_status = 200) {
    TempDir root;
    std::filesystem::create_directory(root.path() / "workspaces");
    FakeNubo nubo([&](const auto& seen, std::size_t) {
        if (seen.target.ends_with("/output")) return FakeNubo::answer(output_status, "{}");
        return FakeNubo::answer(200, "{}");
    });
    shell::ShellJob job{kShell, command, "agents/a", timeout_secs};
    auto done = run_task(execute_shell(nubo.api(), root.path(), job));
    EXPECT_TRUE(done) << (done ? "" : done.error().what());
    Ran ran;
    for (const auto& s : nubo.seen()) {
        if (s.target.ends_with("/output")) {
            ran.uploaded += json::parse(s.body)["chunk"].get<std::string>();
            ++ran.uploads;
        } else if (s.target.ends_with("/finish")) {
            EXPECT_TRUE(ran.finish.is_null()) << "one finish only";
            ran.finish = json::parse(s.body);
        }
    }
    return ran;
}

TEST(ChatShell, TheRunnersEnvironmentStaysOut) {
    // Set before anything reads the host's secrets, which are taken once per process: first in
    // the file, and ctest runs each test in a process of its own.
    testing::ScopedEnv proxy("HTTPS_PROXY", "http://u:secret99@p");
    testing::ScopedEnv token("WORLD_RUNNER_TOKEN", "runner-token-value");
    testing::ScopedEnv odd("SOME_RUNNER_SETTING", "kept-out");
    auto ran = run_shell("env", 60);
    std::string output = ran.finish["output"];
    EXPECT_EQ(ran.uploaded, output);
    EXPECT_EQ(output.find("WORLD_RUNNER_TOKEN"), std::string::npos);
    EXPECT_EQ(output.find("SOME_RUNNER_SETTING"), std::string::npos);
    EXPECT_EQ(output.find("secret99"), std::string::npos);
    EXPECT_NE(output.find("HTTPS_PROXY=[REDACTED]"), std::string::npos) << output;
}

TEST(ChatShell, HowACommandEnds) {
    struct Case {
        const char* name;
        std::string command;
        std::uint64_t timeout;
        unsigned output_status;
        std::string status;
        json exit_code;
        json error;
    } cases[] = {
        {"an exit code", "echo hi; exit 3", 60, 200, "done", 3, nullptr},
        {"the time limit", "sleep 30", 1, 200, "failed", nullptr, "timed out after 1s"},
        {"a refused upload cancels", "echo hi; sleep 30", 60, 409, "cancelled", nullptr, nullptr},
        {"a limit the clock cannot hold is none", "exit 0", std::numeric_limits<std::uint64_t>::max(), 200, "done", 0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        auto ran = run_shell(c.command, c.timeout, c.output_status);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_EQ(ran.finish["status"], c.status);
        EXPECT_EQ(ran.finish["exit_code"], c.exit_code);
        EXPECT_EQ(ran.finish["error"], c.error);
    }
}

TEST(ChatShell, OutputBeyondTheBudgetIsCountedButNotSent) {
    auto ran = run_shell("head -c 1000000 /dev/zero | tr '\\0' a", 60);
    // Compared as truths: a failure must not print a megabyte.
    EXPECT_TRUE(ran.uploaded == std::string(kShellOutputLimit, 'a')) << ran.uploaded.size();
    EXPECT_EQ(ran.finish["truncated"], true);
    EXPECT_EQ(ran.finish["total_bytes"], 1000000);
    EXPECT_TRUE(ran.finish["output"] == std::string(kShellOutputLimit, 'a'));
}

}  // namespace
}  // namespace nubo::remote_runner
