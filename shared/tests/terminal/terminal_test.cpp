// Terminal limits: what a viewer may send and how many terminals a device holds.
#include "shared/src/terminal/terminal.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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
