// Secret values kept out of what a setup scan shows or suggests.
#include "shared/src/setup_scan/scan_redaction.hpp"

#include <gtest/gtest.h>

namespace nubo::setup_scan {
namespace {

using nlohmann::json;

TEST(ScanRedaction, WordsShapedLikeSecrets) {
    const std::string run32 = "abcdefghijklmnopqrstuvwxyz12345A";
    struct Case {
        std::string word;
        bool secret;
    };
    const std::vector<Case> cases = {
        {"ghp_12345678", true},
        {"ghp_1234567", false},
        {"\"sk-abcdefgh\",", true},
        {"abcdefg", false},
        {run32, true},
        {run32.substr(0, 31), false},
        {"abcdefghijklmnop/rstuvwxyz12345A", false},
        {std::string(40, 'a'), false},
        {"API_KEY=" + run32, true},
        {"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo==", false},
        {"https://me:pw@host.example/x", true},
        {"https://me@host.example/x", false},
        {"https://me@host.example:8080/x", true},
        {"nbo_abcdefgh", true},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_secret(c.word), c.secret) << c.word;

    for (const char* name : {"X-API-KEY", "api_key", "GITHUB_PAT", "SESSION_ID", "--client-secret", "MONKEY"})
        EXPECT_TRUE(sensitive_key(name)) << name;
    for (const char* name : {"AUTHORIZATION", "SESSIONID", "PATH", "KEYS", "MYKEY", "SPAT"})
        EXPECT_FALSE(sensitive_key(name)) << name;
}

TEST(ScanRedaction, TextsForDisplay) {
    EXPECT_EQ(scrub("use\tghp_12345678  now\n"), "use\t[removed]  now\n");
    EXPECT_EQ(plain("a \u2014 b", 100), "a - b");
    EXPECT_EQ(plain("a\u2014b", 100), "a - b");
    EXPECT_EQ(plain("a \u2013 b", 100), "a - b");
    EXPECT_EQ(plain("a\u2013b", 100), "a\u2013b");
    auto cut = plain(std::string(500, 'x'), 100);
    EXPECT_EQ(cut, std::string(100, 'x') + "...");
    EXPECT_EQ(one_line("one\ntwo\n\nthree ", 100), "one two three");
    EXPECT_EQ(ref_name("linear"), "LINEAR");
    EXPECT_EQ(ref_name("my server"), "MY_SERVER");
    EXPECT_EQ(ref_name("2fa"), "MCP_2FA");
    EXPECT_EQ(ref_name("world api"), "MCP_WORLD_API");
    EXPECT_EQ(ref_name("h\u00e9llo w\u00f6rld"), "H_LLO_W_RLD");
    EXPECT_EQ(ref_name("__a__"), "A");
    EXPECT_EQ(ref_name(std::string(70, 'a')), std::string(64, 'A'));
}

TEST(ScanRedaction, ServersKeepOnlyTheirSafeParts) {
    json npx = {{"command", "npx"}, {"args", {"-y", "some-server", "--api-key", "abc"}}, {"shared", true}};
    EXPECT_EQ(redact_server("s", npx), (json{{"command", "npx"}, {"args", {"-y", "some-server", "--api-key", "abc"}}}));
    EXPECT_EQ(redact_server("s", {{"command", "npx"}, {"args", {"--api-key=abc"}}}), std::nullopt);
    EXPECT_EQ(redact_server("s", {{"command", "npx"}, {"args", {"--token", "abcdefghijklmnopqrst"}}}), std::nullopt);
    EXPECT_EQ(redact_server("s", json::object()), std::nullopt);

    json env = {{"command", "run"},
                {"env", {{"DEBUG", "1"}, {"PATH", "/usr/bin"}, {"API_KEY", "x"}, {"my-key", "y"}}},
                {"headers", {{"Authorization", "Bearer t"}, {"X-Ref", "${secret:KEEP_ME}"}}},
                {"type", "stdio"}};
    EXPECT_EQ(redact_server("linear", env),
              (json{{"command", "run"},
                    {"env",
                     {{"DEBUG", "1"},
                      {"PATH", "/usr/bin"},
                      {"API_KEY", "${secret:API_KEY}"},
                      {"my-key", "${secret:LINEAR_MY_KEY}"}}},
                    {"headers",
                     {{"Authorization", "${secret:LINEAR_AUTHORIZATION}"}, {"X-Ref", "${secret:KEEP_ME}"}}}}));

    EXPECT_EQ(redact_server("s", {{"serverUrl", "https://me@mcp.example/sse?key=1#top"}, {"type", "sse"}}),
              (json{{"url", "https://mcp.example/sse"}, {"type", "sse"}}));
    EXPECT_EQ(redact_server("s", {{"url", "ws://mcp.example/"}}), std::nullopt);
    EXPECT_EQ(redact_server("s", {{"command", 5}, {"url", "https://mcp.example/"}}),
              (json{{"url", "https://mcp.example/"}}));
}

}  // namespace
}  // namespace nubo::setup_scan
