// The world worker started as a program: its boot, its health service and its orderly stop.
#include "agent/tests/support/agent_program.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/program_process.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <csignal>

namespace nubo::testing {
namespace {

class WorldWorker : public ::testing::Test {
protected:
    std::map<std::string, std::string> env(unsigned short port) const {
        return {{"CONFIG_PATH", (dir_ / "config.yaml").string()},
                {"REPOS_DIR", (dir_ / "repos").string()},
                {"AGENT_API_BIND_PORT", std::to_string(port)},
                {"NO_COLOR", "1"}};
    }
    TempDir dir_;
};

TEST_F(WorldWorker, ServesHealthUntilSigtermThenDrainsAndExitsCleanly) {
    auto port = free_port();
    // The database comes from the .env file of the working folder.
    dir_.write("cwd/.env", "DATABASE_URL=" + fresh_database() + "\n");
    ProgramProcess worker(agent_binary(), env(port), (dir_ / "cwd").string());
    ASSERT_TRUE(worker.wait_for("Nubo runtime starting")) << worker.output();
    ASSERT_TRUE(worker.wait_for("Health server on :" + std::to_string(port))) << worker.output();
    EXPECT_NE(worker.output().find("Config file not found at " + (dir_ / "config.yaml").string() +
                                   ", using defaults (repos/schedules from DB)"),
              std::string::npos);
    EXPECT_NE(worker.output().find("GITHUB_TOKEN is not set, GitHub features are disabled"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "repos/.workspaces"));

    auto health = http_get(port, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");
    struct Case {
        const char* method;
        const char* path;
        int status;
    } cases[] = {{"HEAD", "/health", 200}, {"POST", "/health", 405}, {"GET", "/", 404}};
    for (const auto& c : cases) {
        auto answer = http_request(port, c.method, c.path);
        ASSERT_TRUE(answer) << c.method << " " << c.path;
        EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path;
    }

    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait_exit(), 0) << worker.output();
    auto out = worker.output();
    auto received = out.find("Received SIGTERM");
    auto draining = out.find("Shutdown signal received, draining current task...");
    ASSERT_NE(received, std::string::npos) << out;
    EXPECT_LT(received, draining);
    EXPECT_NE(out.find("Nubo runtime draining"), std::string::npos);
    EXPECT_NE(out.find("Health server shutting down"), std::string::npos);
    EXPECT_FALSE(http_get(port, "/health", std::chrono::milliseconds(500))) << "the port is closed";
}

TEST_F(WorldWorker, RunsOnWithoutItsHealthPort) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::any(), 0});
    auto e = env(taken.local_endpoint().port());
    e["DATABASE_URL"] = fresh_database();
    ProgramProcess worker(agent_binary(), e);
    ASSERT_TRUE(worker.wait_for("Nubo runtime starting")) << worker.output();
    ASSERT_TRUE(worker.wait_for("Health server failed: ")) << worker.output();
    worker.signal(SIGINT);
    EXPECT_EQ(worker.wait_exit(), 0) << worker.output();
    EXPECT_NE(worker.output().find("Received SIGINT"), std::string::npos);
}

TEST_F(WorldWorker, EndsItsBootOnABadConfigurationOrDatabase) {
    struct Case {
        const char* name;
        std::string config;
        std::string database;
        std::string error;
    } cases[] = {
        {"branch twice", "repos:\n  - repo: a\n    branch: x\n    branch: y\n", "",
         "Error: Failed to parse config file: " + (dir_ / "config.yaml").string() + ": $.repos[0].branch: duplicate key"},
        {"no database setting", "repos: []\n", "", "Error: DATABASE_URL is required"},
        {"an unreachable database", "---\n", "postgresql://127.0.0.1:1/none?connect_timeout=2", "Error: "},
    };
    for (const auto& c : cases) {
        dir_.write("config.yaml", c.config);
        auto e = env(free_port());
        if (!c.database.empty()) e["DATABASE_URL"] = c.database;
        auto ran = run_agent({}, e, {}, dir_.path().string());
        EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_TRUE(ran.err.starts_with(c.error)) << c.name << ": " << ran.err;
        EXPECT_EQ(ran.out.find("Health server on"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace nubo::testing
