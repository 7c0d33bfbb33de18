// Which back-ends may run, here and on a device.
#include "shared/src/backends/backends.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nubo::backends {
namespace {

TEST(Backends, OpenCodeSwitch) {
    for (const char* on : {" TRUE ", "Yes", "1", "on"}) {
        ::setenv("WORLD_ENABLE_OPENCODE", on, 1);
        EXPECT_TRUE(opencode_enabled()) << on;
    }
    EXPECT_EQ(cli_list_here(), "claude, codex, cursor, opencode or omp");
    EXPECT_TRUE(enabled_here("opencode"));
    for (const char* off : {"2", "enabled", "false", ""}) {
        ::setenv("WORLD_ENABLE_OPENCODE", off, 1);
        EXPECT_FALSE(opencode_enabled()) << off;
    }
    ::unsetenv("WORLD_ENABLE_OPENCODE");
    EXPECT_FALSE(opencode_enabled());
    EXPECT_EQ(cli_list_here(), "claude, codex, cursor or omp");
    EXPECT_EQ(agent_clis_here().size(), 4u);
    EXPECT_FALSE(enabled_here("opencode"));
    EXPECT_TRUE(enabled_here("claude"));
    EXPECT_TRUE(enabled_here("anything else"));
}

TEST(Backends, ModelNamesThatReadAsOptionsOrSplitAreRefused) {
    for (std::string_view good : {"gpt-5.2-codex", "claude-opus-5[1m]", "openrouter/x-ai/grok-4", "mod\u00e8le", ""})
        EXPECT_TRUE(model_name_allowed(good)) << good;
    for (std::string_view bad : {"--yolo", "-m", "gpt 5", "gpt\t5", "gpt5\n", "a\u00a0b", "a\x7f", "a\x01b", "bad\xff"})
        EXPECT_FALSE(model_name_allowed(bad)) << bad;
}

TEST(Backends, AllowedOnDevices) {
    using nlohmann::json;
    ::setenv("WORLD_ENABLE_OPENCODE", "1", 1);
    json none = json::object();
    json offers = {{"backends", {{"opencode", true}}}};
    json says_text = {{"backends", {{"opencode", "true"}}}};
    EXPECT_TRUE(allowed_on("claude"));
    EXPECT_TRUE(allowed_on("claude", &none));
    EXPECT_TRUE(allowed_on("opencode"));
    EXPECT_FALSE(allowed_on("opencode", &none)) << "on a device only the device's word counts";
    EXPECT_TRUE(allowed_on("opencode", &offers));
    EXPECT_FALSE(allowed_on("opencode", &says_text));
    ::unsetenv("WORLD_ENABLE_OPENCODE");
    EXPECT_FALSE(allowed_on("opencode"));
    EXPECT_TRUE(allowed_on("opencode", &offers));
    for (auto name : kNames) EXPECT_TRUE(is_agent_cli(name));
    EXPECT_FALSE(is_agent_cli("Claude"));
    EXPECT_FALSE(is_agent_cli("cursor-agent"));
}

}  // namespace
}  // namespace nubo::backends
