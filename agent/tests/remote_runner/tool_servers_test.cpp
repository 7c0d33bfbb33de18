// The tool servers a job's back-end is given: the job's own, the person's Slack capture only in
// private jobs and only as the runner configures it, and the world's tools through the runner.
#include "agent/src/cli/private_paths.hpp"
#include "agent/src/remote_runner/skills.hpp"

#include "shared/src/runners/job.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::remote_runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

runners::RunnerJob job_of(std::string kind, bool is_private, json servers) {
    runners::RunnerJob job;
    job.kind = std::move(kind);
    job.is_private = is_private;
    job.mcp_servers = std::move(servers);
    return job;
}

TEST(ToolServers, SlackCaptureAndTheWorldEntry) {
    TempDir root;
    auto key = root.write("key", "  xoxc-key \n");
    root.write("slack-capture.json", R"({"identity":{"team_id":"T1","user_id":7}})");
    ScopedEnv script("WORLD_SLACK_MCP_SCRIPT", "/opt/slack_mcp.py");
    ScopedEnv key_file("WORLD_SLACK_KEY_FILE", key);
    ScopedEnv runner_root("WORLD_RUNNER_ROOT", root.path().string());

    const json capture{{"command", "/usr/bin/python3"},
                       {"args", {"-E", "-s", "/opt/slack_mcp.py"}},
                       {"env", {{"WORLD_SLACK_CONNECTION_KEY", "xoxc-key"}, {"WORLD_SLACK_TEAM_ID", "T1"}}},
                       {"default_tools_approval_mode", "approve"}};
    const json own_slack{{"command", "python3"}, {"args", {"/x/slack_mcp.py", "--more"}}, {"env", {{"LD_PRELOAD", "x"}}}};
    const json http{{"url", "https://example.test/mcp"}};
    const json world{{"command", fs::canonical("/proc/self/exe").string()},
                     {"args", {"mcp", "runner"}},
                     {"env", {{"WORLD_RUNNER_SOCKET", cli::socket_path(root.path() / "leases/mcp.sock")->string()}}}};

    struct Case {
        const char* name;
        runners::RunnerJob job;
        json expected;
    } cases[] = {
        {"a review without servers", job_of("review", true, nullptr), json::object()},
        {"a non-private turn loses capture servers and gets the world", job_of("turn", false, {{"s", own_slack}, {"world", http}}),
         {{"world", world}}},
        {"a private task's own capture definition is replaced whole",
         job_of("task", true, {{"s", own_slack}, {"t", {{"command", "/bin/slack_mcp.py"}}}, {"h", http}}),
         {{"s", capture}, {"t", capture}, {"h", http}, {"world", world}}},
        {"a private quick gets the capture as slack", job_of("quick", true, {{"slack", http}}),
         {{"slack", capture}, {"world", world}}},
        {"an aside with world tools is never captured", [&] {
             auto j = job_of("aside", true, {{"s", own_slack}});
             j.world_tools = true;
             return j;
         }(),
         {{"world", world}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runner_mcp_servers(c.job, root.path()).value(), c.expected);
    }
    EXPECT_EQ(runner_mcp_servers(job_of("task", true, json::array()), root.path()).error().what(),
              "invalid MCP server configuration");

    ScopedEnv unset("WORLD_SLACK_KEY_FILE", std::nullopt);
    EXPECT_EQ(runner_mcp_servers(job_of("task", true, {{"s", own_slack}, {"h", http}}), root.path()).value(),
              json({{"h", http}, {"world", world}}))
        << "without the runner's Slack set-up no capture server stays";
}

}  // namespace
}  // namespace nubo::remote_runner
