// Terminal limits: what a viewer and a runner may send, how many terminals a device holds, and the
// shell a runner's terminal starts.
#include "shared/src/terminal/terminal.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace nubo::terminal {
namespace {

TEST(Terminal, DeviceLimits) {
    struct Case {
        const char* name;
        const char* value;  // null: unset
        std::int64_t want;
    } cases[] = {
        {"WORLD_TERMINAL_MAX_PER_DEVICE", "-3", 1},   {"WORLD_TERMINAL_MAX_PER_DEVICE", "0", 1},
        {"WORLD_TERMINAL_MAX_PER_DEVICE", "21", 20},  {"WORLD_TERMINAL_MAX_PER_DEVICE", "x", 5},
        {"WORLD_BROWSER_VIEWS_PER_DEVICE", "100", 40}, {"WORLD_BROWSER_VIEWS_PER_DEVICE", nullptr, 10},
        {"WORLD_TERMINAL_IDLE_SECS", "2", 3},          {"WORLD_TERMINAL_IDLE_SECS", "-1", 14400},
        {"WORLD_TERMINAL_IDLE_SECS", "100000", 86400},
    };
    for (auto c : cases) {
        if (c.value) ::setenv(c.name, c.value, 1);
        else ::unsetenv(c.name);
        std::string name = c.name;
        auto got = name == "WORLD_TERMINAL_MAX_PER_DEVICE"    ? max_per_device()
                   : name == "WORLD_BROWSER_VIEWS_PER_DEVICE" ? max_views_per_device()
                                                              : static_cast<std::int64_t>(idle_secs());
        EXPECT_EQ(got, c.want) << c.name << "=" << (c.value ? c.value : "unset");
        ::unsetenv(c.name);
    }
}

TEST(Terminal, ViewerInput) {
    using namespace frame;
    struct Case {
        TermFrame frame;
        bool fits;
    } cases[] = {
        {{In{std::string(32768, 'a')}}, true},
        {{In{std::string(32769, 'a')}}, false},
        {{Paste{std::string(32769, 'a')}}, false},
        {{Resize{1, 500}}, true},
        {{Resize{0, 24}}, false},
        {{Resize{80, 501}}, false},
        {{Mouse{.event = "mousemove", .x = 100000, .y = -100000, .dx = 1.5}}, true},
        {{Mouse{.event = "mousemove", .x = std::nan(""), .y = 0}}, false},
        {{Mouse{.event = "mousemove", .x = 100000.5, .y = 0}}, false},
        {{Mouse{.event = "wheel", .x = 0, .y = 0, .dy = INFINITY}}, false},
        {{Mouse{.event = std::string(33, 'e'), .x = 0, .y = 0}}, false},
        {{Mouse{.event = "down", .x = 0, .y = 0, .button = std::string(17, 'b')}}, false},
        {{Key{.event = "keydown", .key = "Enter", .code = "Enter", .text = "\r"}}, true},
        {{Key{.event = "keydown", .key = std::string(65, 'k')}}, false},
        {{Key{.event = "keydown", .key = "a", .text = std::string(17, 't')}}, false},
        {{Open{std::string(2048, 'u')}}, true},
        {{Open{std::string(2049, 'u')}}, false},
        {{Ping{}}, false},
        {{Close{}}, false},
        {{Out{"aGk="}}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].frame.viewer_input_fits(), cases[i].fits) << i;
}

TEST(Terminal, RunnerOutput) {
    using namespace frame;
    struct Case {
        TermFrame frame;
        bool fits;
    } cases[] = {
        {{Hello{80, 24, std::string(100'000, 'c')}}, true},
        {{Error{std::string(100'000, 'e')}}, true},
        {{Out{std::string(98'304, 'a')}}, true},
        {{Out{std::string(98'305, 'a')}}, false},
        {{Frame{1, std::string(524'288, 'f'), 8'192, 8'192}}, true},
        {{Frame{1, std::string(524'289, 'f'), 1, 1}}, false},
        {{Frame{1, "", 8'193, 1}}, false},
        {{Frame{1, "", 1, 8'193}}, false},
        {{Page{std::string(4'096, 'u')}}, true},
        {{Page{std::string(4'097, 'u')}}, false},
        {{Idle{std::string(64, 'r')}}, true},
        {{Idle{std::string(65, 'r')}}, false},
        {{In{"x"}}, false},
        {{Resize{80, 24}}, false},
        {{Mouse{.event = "down"}}, false},
        {{Key{.event = "keydown", .key = "a"}}, false},
        {{Paste{"p"}}, false},
        {{Close{}}, false},
        {{Ping{}}, false},
        {{Status{"open", std::nullopt}}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].frame.runner_output_fits(), cases[i].fits) << i;
    EXPECT_EQ(shell_kind(), "shell");
}

TEST(Terminal, LoginShell) {
    nubo::testing::TempDir dir;
    auto bash = dir.write("bin/bash");
    auto sh = dir.write("bin/sh");
    auto nologin = dir.write("sbin/nologin");
    std::filesystem::create_symlink(bash, dir / "bin/zsh");
    std::filesystem::create_directories(dir / "bin/fish");
    auto linked = (dir / "bin/zsh").string();
    auto folder = (dir / "bin/fish").string();
    using Shell = std::optional<std::string>;
    struct Case {
        Shell database, env;
        std::string want;
    } cases[] = {
        {"/usr/bin/false", "/bin/bash", "/bin/bash"},
        {"/usr/bin/false", std::nullopt, "/bin/zsh"},
        {bash, "/bin/bash", bash},
        {sh, bash, bash},
        {nologin, linked, linked},
        {folder, "bash", "/bin/zsh"},
        {std::nullopt, (dir / "bin/missing").string(), "/bin/zsh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(login_shell_of(c.database, c.env), c.want) << c.database.value_or("-") << " " << c.env.value_or("-");
    }
    EXPECT_TRUE(login_shell().starts_with("/"));
}

TEST(Terminal, DeviceCapabilities) {
    using nlohmann::json;
    EXPECT_TRUE(runner_allows_shells(json::object()));
    EXPECT_TRUE(runner_allows_shells(json{{"terminal", "false"}}));
    EXPECT_FALSE(runner_allows_shells(json{{"terminal", false}}));
    EXPECT_FALSE(runner_shows_browsers(json::object()));
    EXPECT_FALSE(runner_shows_browsers(json{{"browser_view", 1}}));
    EXPECT_TRUE(runner_shows_browsers(json{{"browser_view", true}}));
    EXPECT_EQ(shells_off_text("Studio"),
              "Terminals from other devices are off on Studio. Turn them on in the Nubo app on that Mac, under Devices.");
}

}  // namespace
}  // namespace nubo::terminal
