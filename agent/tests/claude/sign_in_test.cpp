// Which sign-in and model route a Claude Code run gets, and the user's settings file.
#include "agent/src/claude/settings_file.hpp"
#include "agent/src/claude/sign_in.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nubo::claude {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Lookup from(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto at = values.find(std::string(name));
        return at == values.end() ? std::nullopt : std::optional<std::string>(at->second);
    };
}

TEST(ClaudeSignIn, FirstPartyRoutes) {
    struct Case {
        std::map<std::string, std::string> env;
        bool first_party;
    };
    const Case cases[] = {
        {{}, true},
        {{{"ANTHROPIC_BASE_URL", " https://API.Anthropic.com/v1/ "}}, true},
        {{{"ANTHROPIC_BASE_URL", "https://gateway.example.com"}}, false},
        {{{"ANTHROPIC_BASE_URL", "not a url"}}, false},
        {{{"CLAUDE_CODE_USE_VERTEX", "0"}}, true},
        {{{"CLAUDE_CODE_USE_VERTEX", " False "}}, true},
        {{{"CLAUDE_CODE_USE_VERTEX", "1"}}, false},
        {{{"CLAUDE_CODE_USE_BEDROCK", "yes"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(route_is_first_party(from(c.env)), c.first_party) << json(c.env).dump();
}

TEST(ClaudeSignIn, APlanSignInWinsOnlyOverAKeyForAnthropicsOwnApi) {
    struct Case {
        std::map<std::string, std::string> env;
        bool asked;
        bool plan_reported;
        bool wins;
    };
    const Case cases[] = {
        {{}, false, true, false},
        {{{"ANTHROPIC_API_KEY", "k"}, {"ANTHROPIC_BASE_URL", "https://gw.example.com"}}, false, true, false},
        {{{"ANTHROPIC_API_KEY", "k"}, {"CLAUDE_CODE_OAUTH_TOKEN", "t"}}, false, false, true},
        {{{"ANTHROPIC_API_KEY", "k"}}, true, true, true},
        {{{"ANTHROPIC_AUTH_TOKEN", "k"}}, true, false, false},
    };
    for (const auto& c : cases) {
        ClaudeEnv view;
        view.env = c.env;
        EXPECT_EQ(needs_sign_in_check(view), c.asked) << json(c.env).dump();
        EXPECT_EQ(plan_wins(view, c.plan_reported), c.wins) << json(c.env).dump();
    }
    // The settings file's values are read first.
    ClaudeEnv file_key;
    file_key.settings_env = {{"ANTHROPIC_API_KEY", "k"}};
    file_key.env = {{"ANTHROPIC_BASE_URL", "https://gw.example.com"}};
    EXPECT_TRUE(file_key.key_could_lose_to_the_plan() == false);
    file_key.env.clear();
    EXPECT_TRUE(file_key.key_could_lose_to_the_plan());

    EXPECT_TRUE(plan_auth_method(R"( {"authMethod":"oauth_token"} )"));
    EXPECT_TRUE(plan_auth_method(R"({"authMethod":")" + std::string(kSubscriptionAuthMethod) + R"("})"));
    EXPECT_FALSE(plan_auth_method(R"({"authMethod":"api_key"})"));
    EXPECT_FALSE(plan_auth_method("not json"));
}

TEST(ClaudeSignIn, SettleAndSettingsWithholdTheKeysThePlanReplaces) {
    detect::Launch launch;
    launch.plan_login = true;
    core::process::Command cmd("claude");
    cmd.env("ANTHROPIC_API_KEY", "k");
    cmd.env("ANTHROPIC_AUTH_TOKEN", "t");
    auto sign_in = SignIn::settle(cmd, false, launch);
    EXPECT_TRUE(sign_in.plan);
    EXPECT_EQ(cmd.get_env("ANTHROPIC_API_KEY"), std::nullopt);
    EXPECT_EQ(cmd.get_env("ANTHROPIC_AUTH_TOKEN"), std::nullopt);

    EXPECT_EQ(sign_in.settings(std::nullopt), std::nullopt) << "nothing to add stays nothing";
    sign_in.env.settings_env = {{"ANTHROPIC_API_KEY", "from-file"}};
    auto amended = sign_in.settings(json{{"env", "not an object"}, {"x", 1}});
    EXPECT_EQ(amended, (json{{"env", {{"ANTHROPIC_API_KEY", ""}}}, {"x", 1}}));

    SignIn only_auth;
    only_auth.env.auth_only = true;
    only_auth.env.auth = json{{"apiKeyHelper", "/bin/helper"}};
    EXPECT_EQ(only_auth.settings(json::object()), (json{{"apiKeyHelper", "/bin/helper"}}));
}

TEST(ClaudeSettingsFile, OnlyATrustedFilesSignInPartIsRead) {
    testing::TempDir dir;
    auto file = dir.path() / "settings.json";
    std::ofstream(file) << R"({"env":{"ANTHROPIC_BASE_URL":"https://gw","AWS_REGION":3,"PATH":"/x"},
        "forceLoginMethod":"claudeai","theme":"dark"})";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(auth_settings_at(file),
              (json{{"env", {{"ANTHROPIC_BASE_URL", "https://gw"}}}, {"forceLoginMethod", "claudeai"}}));

    fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(auth_settings_at(file), std::nullopt) << "group-writable";
    auto link = dir.path() / "link.json";
    fs::permissions(file, fs::perms::group_write, fs::perm_options::remove);
    fs::create_symlink(file, link);
    EXPECT_EQ(auth_settings_at(link), std::nullopt) << "a link";

    std::ofstream(dir.path() / "plain.json") << R"({"theme":"dark"})";
    EXPECT_EQ(auth_settings_at(dir.path() / "plain.json"), std::nullopt);

    EXPECT_EQ(config_dir_from(from({{"CLAUDE_CONFIG_DIR", ""}, {"HOME", "/h"}})), fs::path("/h/.claude"));
    EXPECT_FALSE(auto_mode_supported("claude-3-HAIKU"));
    EXPECT_TRUE(auto_mode_supported(""));
}

}  // namespace
}  // namespace nubo::claude
