// nubo-api started as a program: the settings it refuses, what it logs, and the two endpoints
// that answer before anything else is built.
#include "api/tests/support/api_process.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/freezing_proxy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace nubo::testing;
using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> base_env(unsigned short port) {
    return {{"DATABASE_URL", fresh_database()}, {"PORT", std::to_string(port)}, {"NO_COLOR", "1"},
            {"AUTH_DISABLED", "true"}};
}

}  // namespace

TEST(Startup, ServesHealthAndReadiness) {
    auto port = free_port();
    ApiProcess api(base_env(port));
    ASSERT_TRUE(api.wait_for("API server listening on ")) << api.output();
    // The database is a copy of the migrated template: nothing is left to apply.
    EXPECT_NE(api.output().find("database migrations up to date"), std::string::npos) << api.output();
    EXPECT_TRUE(api.wait_for("Config file not found at config.yaml, using defaults", 1s));
    std::optional<HttpAnswer> health;
    for (int i = 0; i < 100 && !health; ++i) {
        health = http_get(port, "/health");
        if (!health) std::this_thread::sleep_for(20ms);  // the socket is bound just after the line
    }
    ASSERT_TRUE(health) << api.output();
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");
    auto ready = http_get(port, "/ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    EXPECT_EQ(ready->body, R"({"database":true,"ok":true})");
}

TEST(Startup, ReadinessFailsWithinItsLimitWhileTheDatabaseHangs) {
    auto database = fresh_database();
    if (FreezingProxy::socket_of(database).empty()) GTEST_SKIP() << "needs the test server's socket directory";
    FreezingProxy proxy(FreezingProxy::socket_of(database));
    auto port = free_port();
    auto env = base_env(port);
    env["DATABASE_URL"] = proxy.conninfo_through(database);
    ApiProcess api(env);
    ASSERT_TRUE(api.wait_for("API server listening on ")) << api.output();
    std::optional<HttpAnswer> ready;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = http_get(port, "/ready");
        if (!ready) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(ready && ready->status == 200) << api.output();

    proxy.freeze();
    auto started = std::chrono::steady_clock::now();
    ready = http_get(port, "/ready", 10s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 503);
    EXPECT_EQ(ready->body, R"({"database":false,"ok":false})");
    EXPECT_LT(took, 4s);
    auto health = http_get(port, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    proxy.thaw();
}

TEST(Startup, RefusesBadSettingsWithTheirMessages) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> change;
        bool drop_database_url;
        int status;
        std::string says;
    } cases[] = {
        {"blank before port", {{"PORT", " 8081"}}, false, 2, "PORT must be a number"},
        {"empty port", {{"PORT", ""}}, false, 2, "PORT must be a number"},
        {"port too large", {{"PORT", "65536"}}, false, 2, "PORT must be a number"},
        {"no database", {}, true, 2, "DATABASE_URL must be set"},
        {"host name", {{"API_BIND_HOST", "localhost"}}, false, 1, "Error: invalid IP address syntax"},
        {"blank before host", {{"API_BIND_HOST", " 127.0.0.1"}}, false, 1, "Error: invalid IP address syntax"},
        {"unreachable database", {{"DATABASE_URL", "host=/nonexistent port=1 dbname=x"}}, false, 1, "Error: "},
    };
    for (const auto& c : cases) {
        auto env = base_env(free_port());
        for (const auto& [k, v] : c.change) env[k] = v;
        if (c.drop_database_url) env.erase("DATABASE_URL");
        ApiProcess api(env);
        auto status = api.wait_exit();
        ASSERT_TRUE(status) << c.name << "\n" << api.output();
        EXPECT_EQ(*status, c.status) << c.name << "\n" << api.output();
        EXPECT_NE(api.output().find(c.says), std::string::npos) << c.name << "\n" << api.output();
    }
}

TEST(Startup, PortZeroAndPlusSignAreAccepted) {
    for (std::string port : std::vector<std::string>{"0", "+" + std::to_string(free_port())}) {
        auto env = base_env(0);
        env["PORT"] = port;
        env["API_BIND_HOST"] = "127.0.0.1";
        ApiProcess api(env);
        auto shown = port == "0" ? "0" : port.substr(1);
        EXPECT_TRUE(api.wait_for("API server listening on 127.0.0.1:" + shown)) << api.output();
        EXPECT_TRUE(api.wait_for("AUTH_DISABLED=true: local pages", 5s)) << api.output();
    }
}

TEST(Startup, MalformedConfigFileEndsStartUp) {
    auto env = base_env(free_port());
    char tmpl[] = "/tmp/nubo-config-test.XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    {
        std::ofstream f(dir + "/config.yaml");
        f << "repos:\n  - repo: a/b\nrepos:\n  - repo: c/d\n";
    }
    ApiProcess api(env, dir);
    auto status = api.wait_exit();
    ASSERT_TRUE(status) << api.output();
    EXPECT_EQ(*status, 1);
    EXPECT_NE(api.output().find("Error: "), std::string::npos) << api.output();
    EXPECT_NE(api.output().find("repos"), std::string::npos) << api.output();
    std::filesystem::remove_all(dir);
}
