// The secrets a job's redactor takes from its tool-server definitions and its run options.
#include "agent/src/remote_runner/secrets.hpp"

#include "agent/src/cli/options.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::remote_runner {
namespace {

TEST(JobSecrets, ValuesUnderSecretLookingNames) {
    auto servers = nlohmann::json::parse(R"({
      "world": {"command": "nubo-agent-long-path", "args": ["--token-file-x"],
                "env": {"SHORT": "7-bytes", "LONGER": "8-bytes!"},
                "headers": {"Authorization": "Bearer 0123456789abcdef0123456789abcdef01234567"}},
      "other": {"url": "https://mcp.example.com/sse?k=1", "API_KEY_FILE": "/keys/file.json",
                "nested": {"client_secret": ["s3cret-value", 12345678]}}
    })");
    std::vector<std::string> found;
    collect_json_secrets(servers, false, found);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"/keys/file.json", "0123456789abcdef0123456789abcdef01234567",
                                               "8-bytes!", "Bearer 0123456789abcdef0123456789abcdef01234567",
                                               "https://mcp.example.com/sse?k=1", "s3cret-value"}));
}

TEST(JobSecrets, TheRunsRedactorCoversItsEnvironmentAndToolServers) {
    cli::CliOptions o;
    o.base_env = {{"A_TOKEN", "base-secret"}, {"NUBO_ROOM_ANSWER", "room-answer-file"}};
    o.extra_env = {{"A_TOKEN", "extra-secret"}};
    o.mcp_config = R"({"mcpServers":{"x":{"env":{"K":"tool-secret"}}}})";
    EXPECT_EQ(o.child_environment(), (cli::EnvMap{{"A_TOKEN", "extra-secret"}}));
    EXPECT_EQ(o.redactor().redact("extra-secret tool-secret base-secret"), "[REDACTED] [REDACTED] base-secret");
    o.mcp_config = "{not json";
    EXPECT_EQ(o.redactor().redact("tool-secret"), "tool-secret");
}

}  // namespace
}  // namespace nubo::remote_runner
