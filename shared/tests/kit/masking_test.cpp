// What reads as a secret, and how texts and addresses are shown with their secrets hidden.
#include "shared/src/kit/masking.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace nubo::kit {
namespace {

TEST(Masking, LooksSecret) {
    const std::string run20 = "a1b2c3d4e5f6g7h8i9j0";
    const struct {
        std::string text;
        bool secret;
    } cases[] = {
        {"", false},
        {"${secret:X}", false},
        {"Bearer ${secret:GH_TOKEN} and token=x", false},  // a reference is never a secret
        {"Authorization: x", true},
        {"aUtHoRiZaTiOn: x", true},
        {"_key", false},
        {"TOKEN=abc", true},
        {run20, true},
        {run20.substr(0, 19), false},
        {"abcdefghijklmnopqrst", false},  // letters only
        {"a1b2c3d4e5/6g7h8i9j0", false},
        {"name=" + run20, true},  // the tail rule, without a keyword
        {"some words\tthen " + run20, true},
        {"key without separator", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_secret(c.text), c.secret) << c.text;
}

TEST(Masking, MaskTextAndUrl) {
    EXPECT_EQ(mask_text("a=b=c"), "a=***");
    EXPECT_EQ(mask_text(":x"), ":***");
    EXPECT_EQ(mask_text(""), "***");
    EXPECT_EQ(mask_text("plain"), "***");

    const struct {
        std::string url, masked;
    } cases[] = {
        {"https://u:p@h/x?a=1&b", "https://***@h/x?a=***&b"},
        {"https://a@b@h/x", "https://***@h/x"},
        {"https://h/x@y", "https://h/x@y"},
        {"mailto:a@b", "mailto:a@b"},
        {"https://h/x?", "https://h/x?"},
        {"https://h/?=v&&k=v", "https://h/?=***&&k=***"},
        {"https://h/#f?a=1", "https://h/#f?a=***"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_url(c.url), c.masked) << c.url;
}

TEST(Masking, KeylessDefinitions) {
    using Json = nlohmann::json;
    const struct {
        Json definition;
        bool keyless;
    } cases[] = {
        {Json{{"env", {{"K", " ${secret:K} "}}}}, true},
        {Json{{"env", {{"K", "${secret:K}x"}}}}, false},
        {Json{{"env", {{"K", "${secret:A}${secret:B}"}}}}, false},
        {Json{{"headers", {{"Authorization", "Bearer x"}}}}, false},
        {Json{{"env", {{"N", 1}}}}, false},
        {Json{{"url", "https://h/?t=1"}}, false},
        {Json{{"url", "https://h/mcp"}, {"args", {"--verbose", 3}}}, true},
        {Json{{"command", "x"}, {"args", {"--token=abc"}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(keyless_definition(c.definition), c.keyless) << c.definition.dump();

    Json bare{{"command", "run"}, {"shared", true}};
    EXPECT_EQ(masked_definition(bare), bare);
    Json full{{"command", "run"}, {"env", {{"A", "x"}, {"B", 2}}}, {"args", {"--token=abc", "plain"}},
              {"url", "https://u@h/?k=v"}};
    EXPECT_EQ(masked_definition(full), (Json{{"command", "run"},
                                             {"env", {{"A", "***"}, {"B", "***"}}},
                                             {"args", {"--token=***", "plain"}},
                                             {"url", "https://***@h/?k=***"}}));
}

TEST(Masking, MaskDefinitionKeepsPlainSettingsAndReferences) {
    using Json = nlohmann::json;
    Json definition{{"command", "x"},
                    {"env", {{"REGION", "eu"}, {"API_KEY", "k"}, {"LONG", std::string(513, 'a')}, {"REF", "${secret:R}"}, {"N", 1}, {"E", ""}}},
                    {"headers", {{"X", "v"}, {"Y", "Bearer ${secret:T}"}}},
                    {"args", {"--token=abc", "--flag"}},
                    {"url", "https://h/?k=v"}};
    EXPECT_TRUE(mask_definition(definition));
    EXPECT_EQ(definition["env"], (Json{{"REGION", "eu"}, {"API_KEY", "***"}, {"LONG", "***"}, {"REF", "${secret:R}"},
                                       {"N", "***"}, {"E", ""}}));
    EXPECT_EQ(definition["headers"], (Json{{"X", "***"}, {"Y", "Bearer ${secret:T}"}}));
    EXPECT_EQ(definition["args"], (Json{"--token=***", "--flag"}));
    EXPECT_EQ(definition["url"], "https://h/?k=***");
    EXPECT_FALSE(mask_definition(definition));
}

}  // namespace
}  // namespace nubo::kit
