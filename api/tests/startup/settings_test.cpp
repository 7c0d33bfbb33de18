#include "api/src/auth/auth.hpp"
#include "api/src/startup/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(Limits, EachSettingTakesItsDefaultUnlessAWholeNumberAboveZero) {
    const char* names[] = {"WORLD_HTTP_HEADER_TIMEOUT_SECS", "WORLD_HTTP_BODY_TIMEOUT_SECS",
                           "WORLD_HTTP_IDLE_TIMEOUT_SECS",   "WORLD_HTTP_MAX_CONNECTIONS",
                           "WORLD_DB_STATEMENT_TIMEOUT_MS",  "WORLD_DB_CALL_TIMEOUT_MS"};
    for (const char* name : names) ::unsetenv(name);
    auto defaults = startup::read_limits();
    EXPECT_EQ(defaults.http.header_timeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.http.body_timeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.http.idle_timeout, std::chrono::seconds(75));
    EXPECT_EQ(defaults.http.max_connections, 0u);  // taken from the open-file limit when bound
    EXPECT_EQ(defaults.db.statement_timeout, std::chrono::milliseconds(15'000));
    EXPECT_EQ(defaults.db.call_timeout, std::chrono::milliseconds(20'000));

    for (const char* bad : {"", "0", "-5", "ten", "3s"}) {
        for (const char* name : names) ::setenv(name, bad, 1);
        auto l = startup::read_limits();
        EXPECT_EQ(l.http.header_timeout, defaults.http.header_timeout) << bad;
        EXPECT_EQ(l.http.max_connections, 0u) << bad;
        EXPECT_EQ(l.db.call_timeout, defaults.db.call_timeout) << bad;
    }
    ::setenv("WORLD_HTTP_HEADER_TIMEOUT_SECS", "5", 1);
    ::setenv("WORLD_HTTP_IDLE_TIMEOUT_SECS", " 9 ", 1);
    ::setenv("WORLD_HTTP_MAX_CONNECTIONS", "500", 1);
    ::setenv("WORLD_DB_STATEMENT_TIMEOUT_MS", "99999999999", 1);
    ::setenv("WORLD_DB_CALL_TIMEOUT_MS", "2500", 1);
    auto set = startup::read_limits();
    EXPECT_EQ(set.http.header_timeout, std::chrono::seconds(5));
    EXPECT_EQ(set.http.idle_timeout, std::chrono::seconds(9));
    EXPECT_EQ(set.http.max_connections, 500u);
    EXPECT_EQ(set.db.statement_timeout, std::chrono::milliseconds(2147483647));  // PostgreSQL's most
    EXPECT_EQ(set.db.call_timeout, std::chrono::milliseconds(2500));
    for (const char* name : names) ::unsetenv(name);
}

TEST(Limits, TheDefaultConnectionCapLeavesRoomUnderTheOpenFileLimit) {
    for (std::uint64_t files : {1024ull, 4096ull, 20'000ull, 65'536ull, 1'048'576ull}) {
        auto cap = core::http::default_max_connections(files);
        EXPECT_LE(cap + 128, files) << files;  // the database, files and children keep their share
        EXPECT_GE(cap, files * 3 / 4) << files;
    }
}
