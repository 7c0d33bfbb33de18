// Tool-server definitions as a job receives them: hidden values dropped, key references filled in
// from the granted values, and every malformed definition refused with its sentence.
#include "shared/src/environment/secret_refs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace nubo;
using nlohmann::json;

namespace {

const std::map<std::string, std::string> kGranted{{"GH", "ghp-1"}, {"API", "k-2"}};

TEST(SecretRefs, ReferencesInEnvAndHeadersAreFilledInAndNothingElseIsTouched) {
    auto resolved = environment::resolve_definition(
        json{{"command", "${secret:GH}"},
             {"env", {{"TOKEN", "${secret:GH}"}, {"BOTH", "${secret:GH}:${secret:API}!"}}},
             {"headers", {{"Authorization", "Bearer ${secret:API}"}}}},
        kGranted);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, (json{{"command", "${secret:GH}"},
                               {"env", {{"TOKEN", "ghp-1"}, {"BOTH", "ghp-1:k-2!"}}},
                               {"headers", {{"Authorization", "Bearer k-2"}}}}));
}

TEST(SecretRefs, AMalformedDefinitionIsRefusedWithItsSentence) {
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array(), "MCP definition must be an object"},
        {json{{"env", "x"}}, "MCP env must be an object"},
        {json{{"headers", {{"a", 1}}}}, "MCP headers values must be strings"},
        {json{{"env", {{"a", "${secret:GH"}}}}, "invalid secret reference"},
        {json{{"env", {{"a", "${secret:OTHER}"}}}}, "environment key OTHER is not granted"},
        {json{{"env", {{"a", "${secret:}"}}}}, "environment key  is not granted"},
    };
    for (const auto& [definition, sentence] : cases) {
        auto resolved = environment::resolve_definition(definition, kGranted);
        ASSERT_FALSE(resolved) << definition;
        EXPECT_EQ(resolved.error(), sentence) << definition;
    }
}

TEST(SecretRefs, MissingKeysAreTheUngrantedOnesSorted) {
    json definition{{"command", "x"}, {"env", {{"B", "${secret:ZED}"}, {"A", "${secret:GH} ${secret:ALPHA}"}}}};
    EXPECT_EQ(environment::missing_secrets(definition, kGranted), (std::vector<std::string>{"ALPHA", "ZED"}));
}

TEST(SecretRefs, ARunnableDefinitionDropsHiddenValuesAndASlackServersDeviceKey) {
    json hidden{{"command", "srv"}, {"env", {{"A", "***"}, {"B", "****"}}}, {"headers", {{"H", "***"}}}};
    EXPECT_EQ(environment::runnable_definition(hidden),
              (json{{"command", "srv"}, {"env", {{"B", "****"}}}, {"headers", json::object()}}));
    for (const auto& slack : {json{{"command", "/x/slack_mcp.py"}}, json{{"command", "python"}, {"args", {"slack_mcp.py"}}}}) {
        auto with_key = slack;
        with_key["env"] = {{"WORLD_SLACK_CONNECTION_KEY", "k"}, {"KEEP", "v"}};
        EXPECT_EQ(environment::runnable_definition(with_key)["env"], (json{{"KEEP", "v"}})) << slack;
    }
    json other{{"command", "srv"}, {"env", {{"WORLD_SLACK_CONNECTION_KEY", "k"}}}};
    EXPECT_EQ(environment::runnable_definition(other), other);
}

}  // namespace
