// The variables that can hold a provider key, as child environments and shell patterns use them.
#include "shared/src/providers/providers.hpp"

#include "core/tests/support/env.hpp"

#include <gtest/gtest.h>

#include <array>

namespace nubo::providers {
namespace {

using Names = std::vector<std::string>;

TEST(Providers, EnvironmentNames) {
    EXPECT_EQ(catalogue().size(), 8u);
    auto names = env_names();
    EXPECT_EQ(Names(names.begin(), names.end()),
              (Names{"OPENAI_API_KEY", "CODEX_API_KEY", "ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN",
                     "OPENROUTER_API_KEY", "FAL_KEY", "XAI_API_KEY", "GEMINI_API_KEY", "WISPR_API_KEY"}));
    EXPECT_EQ(with_env_names({"HOME", "OPENAI_API_KEY"}).size(), 11u) << "not de-duplicated";

    std::array<std::string_view, 2> two = {"B_KEY", "B_OTHER"};
    std::array<Provider, 2> table = {{{.id = "a", .env = "A_KEY"}, {.id = "b", .env = "B_MAIN", .aliases = two}}};
    EXPECT_EQ(with_env_names({"X"}, table), (Names{"X", "A_KEY", "B_MAIN", "B_KEY", "B_OTHER"}));
    EXPECT_TRUE(env_names({}).empty());
    EXPECT_EQ(with_env_names({"X", "Y"}, {}), (Names{"X", "Y"}));

    Names first = {"GH_TOKEN", "B_MAIN"}, second = {"NPM_TOKEN", "A_KEY"}, third = {"AWS_"}, fourth = {"NUBO_"};
    EXPECT_EQ(shell_patterns(first, second, third, fourth, {{"A_KEY", "1"}, {"GH_TOKEN", "2"}}, table),
              (Names{"B_MAIN", "B_KEY", "B_OTHER", "B_MAIN", "NPM_TOKEN", "A_KEY", "AWS_*", "NUBO_*"}));
}

TEST(Providers, ServerKeyNamesListOnlyKeysTheServerHoldsWhileSharingIsOn) {
    std::array<std::string_view, 1> alias = {"NUBO_TEST_B_ALIAS"};
    std::array<Provider, 3> table = {{{.id = "a", .env = "NUBO_TEST_A"},
                                      {.id = "b", .env = "NUBO_TEST_B", .aliases = alias},
                                      {.id = "c", .env = "NUBO_TEST_C"}}};
    testing::ScopedEnv a("NUBO_TEST_A", " key-a "), b("NUBO_TEST_B", " \t"), alias_set("NUBO_TEST_B_ALIAS", "k"),
        c("NUBO_TEST_C", "key-c");
    EXPECT_EQ(server_value("NUBO_TEST_A"), "key-a");
    EXPECT_EQ(server_value("NUBO_TEST_B"), std::nullopt);
    struct Case {
        std::optional<std::string> share;
        Names want;
    } cases[] = {
        {std::nullopt, {"NUBO_TEST_A", "NUBO_TEST_C"}},
        {" off ", {}},
        {"false", {}},
        {"OFF", {"NUBO_TEST_A", "NUBO_TEST_C"}},
        {"", {"NUBO_TEST_A", "NUBO_TEST_C"}},
    };
    for (const auto& cs : cases) {
        testing::ScopedEnv share("WORLD_SHARE_SERVER_KEYS", cs.share);
        EXPECT_EQ(server_key_names(table), cs.want) << cs.share.value_or("unset");
    }
}

}  // namespace
}  // namespace nubo::providers
