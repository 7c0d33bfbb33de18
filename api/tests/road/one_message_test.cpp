// The road of one message with the real programs: a person registers a device and places an agent
// on it through nubo-api, a real `nubo-agent runner` serves that device with a fake claude first
// on its PATH, and a message posted over HTTP comes back as the agent's reply, in the database, in
// the messages list and on the live stream that was open before the post.
#include "api/tests/support/api_process.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSecret(64, 's');

// Follows a GET that never ends (the live stream) and keeps what arrives.
class Follower {
public:
    Follower(unsigned short port, const std::string& path) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" +
                          "x-nubo-app-session: " + kSecret + "\r\n\r\n";
        if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return;
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                auto n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) break;
                std::lock_guard g(mutex_);
                seen_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~Follower() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string seen() const {
        std::lock_guard g(mutex_);
        return seen_;
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    mutable std::mutex mutex_;  // guards seen_
    std::string seen_;
};

template <class F>
bool eventually(F ready, std::chrono::seconds limit = 30s) {
    auto until = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        start_api();
        if (HasFatalFailure()) return;

        auto device = call("POST", "/api/world/runners", R"({"name":"laptop","platform":"linux"})", 201);
        runner_id_ = device["runner"]["id"].get<std::string>();
        token_ = device["token"].get<std::string>();
        auto agent = call("POST", "/api/world/agents", R"({"name":"Echo","persona":"You answer briefly."})", 201);
        agent_id_ = agent["id"].get<std::string>();
        call("PATCH", "/api/world/agents/" + agent_id_ + "/runner", json{{"runner_id", runner_id_}}.dump(), 200);

        // The fake claude reads its scenario beside the link it is started by.
        fs::create_directories(dir_.path() / "bin");
        fs::create_symlink(fs::path(NUBO_SOURCE_DIR) / "agent/tests/fixtures/fake_claude/claude", dir_.path() / "bin/claude");
        std::ofstream(dir_.path() / "bin/scenario.json") << scenario_;
        fs::create_directories(dir_.path() / "root");
    }

    // nubo-api on this test's port and database.
    void start_api() {
        api_ = std::make_unique<ApiProcess>(std::map<std::string, std::string>{{"DATABASE_URL", db_},
                                                                               {"PORT", std::to_string(port_)},
                                                                               {"NO_COLOR", "1"},
                                                                               {"AUTH_DISABLED", "true"},
                                                                               {"API_BIND_HOST", "127.0.0.1"},
                                                                               {"NUBO_APP_SESSION_SECRET", kSecret}});
        ASSERT_TRUE(api_->wait_for("API server listening on ")) << api_->output();
        ASSERT_TRUE(eventually([&] { return http_get(port_, "/health").has_value(); }));
    }

    json call(const std::string& method, const std::string& path, const std::string& body, int status) {
        auto answer = http_request(port_, method, path, {{"x-nubo-app-session", kSecret}}, body);
        EXPECT_TRUE(answer) << method << " " << path;
        if (!answer) return {};
        EXPECT_EQ(answer->status, status) << method << " " << path << ": " << answer->body;
        return answer->body.empty() ? json{} : json::parse(answer->body);
    }

    std::unique_ptr<ProgramProcess> start_runner() {
        return std::make_unique<ProgramProcess>(
            NUBO_AGENT_BINARY,
            std::map<std::string, std::string>{{"WORLD_RUNNER_URL", "http://127.0.0.1:" + std::to_string(port_)},
                                               {"WORLD_RUNNER_ID", runner_id_},
                                               {"WORLD_RUNNER_TOKEN", token_},
                                               {"WORLD_RUNNER_ROOT", (dir_.path() / "root").string()},
                                               {"HOME", dir_.path().string()},
                                               {"PATH", (dir_.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
                                               {"NO_COLOR", "1"}},
            std::string{}, std::vector<std::string>{"runner"});
    }

    json messages() { return call("GET", "/api/world/agents/" + agent_id_ + "/messages", {}, 200); }

    // The agent's reply once it is stored.
    std::optional<json> reply() {
        for (const auto& m : messages())
            if (m.value("author_kind", "") == "agent") return m;
        return std::nullopt;
    }

    std::string events() {
        auto conn = open_conn(db_);
        return conn.query_scalar<std::string>("SELECT coalesce(string_agg(type, ',' ORDER BY seq), '') FROM world_events "
                                            "WHERE type LIKE 'message.%' OR type LIKE 'run.%'")
            .value();
    }

    std::string runs() {
        auto conn = open_conn(db_);
        return conn
            .query_scalar<std::string>("SELECT coalesce(string_agg(row_to_json(r)::text, E'\\n'), '') FROM (SELECT id, kind, status, error, output FROM session_runs) r")
            .value();
    }

    std::string scenario_ = R"({"runs": [[{"init": null}, {"result": "Hello from the device"}]]})";
    std::string db_ = fresh_database();
    unsigned short port_ = free_port();
    TempDir dir_;
    std::unique_ptr<ApiProcess> api_;
    std::string runner_id_, token_, agent_id_;
};

TEST_F(Road, APostedMessageIsAnsweredByTheAgentOnItsDevice) {
    auto runner = start_runner();
    Follower live(port_, "/api/world/stream");
    ASSERT_TRUE(eventually([&] { return live.seen().find("200 OK") != std::string::npos; }, 10s)) << live.seen();

    call("POST", "/api/world/agents/" + agent_id_ + "/messages", R"({"body":"Say hello"})", 201);
    std::optional<json> answer;
    ASSERT_TRUE(eventually([&] { return (answer = reply()).has_value(); }))
        << messages().dump() << "\n--- runs ---\n" << runs() << "\n--- runner ---\n" << runner->output() << "\n--- api ---\n" << api_->output();
    EXPECT_NE(answer->dump().find("Hello from the device"), std::string::npos) << answer->dump();
    EXPECT_TRUE(eventually([&] { return live.seen().find("Hello from the device") != std::string::npos; }, 10s))
        << live.seen();

    auto log = std::ifstream(dir_.path() / "bin/log.jsonl");
    std::string calls((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(calls.find("Say hello"), std::string::npos) << calls;
    EXPECT_NE(calls.find("You answer briefly."), std::string::npos) << calls;

    // A turn's claim appends no run.started (only a direct run's does); the rest come once each.
    EXPECT_EQ(events(), "message.created,run.completed,message.created") << api_->output();
    auto conn = open_conn(db_);
    EXPECT_EQ(conn.query_scalar<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE status <> 'done'").value(), 0);
    EXPECT_EQ(conn.query_scalar<std::int64_t>("SELECT count(*) FROM runner_leases WHERE status = 'active'").value(), 0);
    runner->signal(SIGTERM);
    EXPECT_EQ(runner->wait_exit(), 0) << runner->output();
}

}  // namespace
}  // namespace nubo::testing
