#include "api/src/auth/auth.hpp"
#include "api/src/startup/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nubo;

TEST(Port, AcceptsOnlyPlainNumbersUpTo65535) {
    struct Case { const char* text; int want; } cases[] = {
        {"8081", 8081}, {"+8081", 8081}, {"0", 0}, {"65535", 65535},
        {" 8081", -1}, {"", -1}, {"65536", -1}, {"-1", -1}, {"80 81", -1}, {"+", -1}, {"0x10", -1}};
    for (auto c : cases) {
        auto r = startup::parse_port(c.text);
        if (c.want < 0) EXPECT_FALSE(r) << c.text;
        else EXPECT_EQ(r.value_or(0), c.want) << c.text;
    }
}

TEST(BindHost, DefaultFollowsContainerLocalModeAndKubernetes) {
    const char* none = "/nonexistent/.dockerenv";
    const char* present = "/proc/self";  // any existing path stands in for the marker
    ::unsetenv("API_BIND_HOST");
    ::unsetenv("KUBERNETES_SERVICE_HOST");
    ::setenv("AUTH_DISABLED", "true", 1);
    EXPECT_EQ(startup::bind_host(none), "127.0.0.1");
    EXPECT_EQ(startup::bind_host(present), "0.0.0.0");
    ::setenv("KUBERNETES_SERVICE_HOST", "", 1);
    EXPECT_EQ(startup::bind_host(none), "0.0.0.0");
    ::unsetenv("KUBERNETES_SERVICE_HOST");
    for (const char* off : {"TRUE", "1", "true "}) {
        ::setenv("AUTH_DISABLED", off, 1);
        EXPECT_EQ(startup::bind_host(none), "0.0.0.0") << off;
    }
    ::setenv("API_BIND_HOST", "   ", 1);
    EXPECT_EQ(startup::bind_host(none), "0.0.0.0");
    ::setenv("API_BIND_HOST", " ::1", 1);  // used unchanged: the caller's parse refuses it
    EXPECT_EQ(startup::bind_host(none), " ::1");
    ::unsetenv("API_BIND_HOST");
    ::unsetenv("AUTH_DISABLED");
}
