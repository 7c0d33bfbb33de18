// `nubo-agent mcp` as a coding-agent program starts it: lines in, answer lines out, relayed to
// the runner's job socket or answered on the database.
#include "agent/src/main/mcp.hpp"

#include "agent/tests/support/agent_program.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/temp_dir.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace nubo::main {
namespace {

using testing::run_agent;
using testing::TempDir;

// The runner's end of a job's tool socket: reads one request line per connection, writes the
// next scripted answer (the last one again once they run out) and closes.
class FakeRunner {
public:
    explicit FakeRunner(std::vector<std::string> answers) : answers_(std::move(answers)) {
        path_ = (dir_ / "mcp.sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeRunner() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    const std::string& path() const { return path_; }
    std::vector<std::string> requests() const {
        std::lock_guard g(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (std::size_t n = 0;; ++n) {
            int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) return;
            std::string request;
            char c;
            while (::read(conn, &c, 1) == 1) {
                request += c;
                if (c == '\n') break;
            }
            const auto& answer = answers_[std::min(n, answers_.size() - 1)];
            if (::write(conn, answer.data(), answer.size()) < 0) {}
            ::close(conn);
            std::lock_guard g(mutex_);
            requests_.push_back(std::move(request));
        }
    }

    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> answers_;
    std::thread thread_;
    mutable std::mutex mutex_;  // guards requests_
    std::vector<std::string> requests_;
};

constexpr std::string_view kAnswer = R"({"jsonrpc":"2.0","id":1,"result":{}})";

TEST(McpRelay, PassesRequestsAndAnswersThrough) {
    // An answer that already ends with a line feed still gets one more.
    FakeRunner runner({std::string(kAnswer), std::string(kAnswer) + "\n"});
    auto ran = run_agent({"mcp", "runner"}, {{"WORLD_RUNNER_SOCKET", runner.path()}},
                         "\nnot json\n{\"method\":\"ping\", \"id\":1}\r\n{\"id\":2,\"method\":\"ping\"}");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, std::string(kAnswer) + "\n" + std::string(kAnswer) + "\n\n");
    EXPECT_EQ(runner.requests(), (std::vector<std::string>{"{\"id\":1,\"method\":\"ping\"}\n",
                                                           "{\"id\":2,\"method\":\"ping\"}\n"}));
}

TEST(McpRelay, AnEmptyAnswerEndsOnlyARequest) {
    FakeRunner runner({""});
    auto ran = run_agent({"mcp", "runner"}, {{"WORLD_RUNNER_SOCKET", runner.path()}},
                         "{\"method\":\"notifications/initialized\"}\n{\"id\":7,\"method\":\"ping\"}\n{\"id\":8}\n");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Error: runner MCP request failed\n");
    EXPECT_EQ(runner.requests().size(), 2u);
}

TEST(McpRelay, FailsOnItsSettingItsSocketAndItsInput) {
    TempDir dir;
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string input;
        std::string error;
    } cases[] = {
        {"no socket setting", {}, "{\"id\":1}\n", "Error: WORLD_RUNNER_SOCKET is required"},
        {"a blank socket setting", {{"WORLD_RUNNER_SOCKET", " "}}, "", "Error: WORLD_RUNNER_SOCKET is required\n"},
        {"no socket there", {{"WORLD_RUNNER_SOCKET", (dir / "gone.sock").string()}}, "{\"id\":1}\n",
         "Error: runner MCP socket is gone: "},
        {"input that is not UTF-8", {{"WORLD_RUNNER_SOCKET", (dir / "gone.sock").string()}}, "\xff\n",
         "Error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto ran = run_agent({"mcp", "runner"}, c.env, c.input);
        EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_TRUE(ran.err.starts_with(c.error)) << c.name << ": " << ran.err;
        EXPECT_EQ(ran.out, "") << c.name;
    }
    EXPECT_EQ(run_agent({"mcp", "runner"}, {{"WORLD_RUNNER_SOCKET", "/nowhere"}}).status, 0) << "no input, no requests";
}

class McpDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { url_ = testing::fresh_database(); }
    std::map<std::string, std::string> env(const Uuid& agent) const {
        return {{"DATABASE_URL", url_}, {"WORLD_AGENT_ID", core::to_string(agent)}};
    }
    Uuid agent() {
        auto conn = testing::open_conn(url_);
        testing::Factory f(conn);
        return f.agent({.owner = f.person()});
    }
    static inline std::string url_;
};

TEST_F(McpDatabase, AnswersEachRequestOnOneSortedLine) {
    auto settings = env(agent());
    // A task session that does not exist, and an aside value that is neither a UUID nor "1", are
    // ignored.
    settings["WORLD_TASK_SESSION"] = core::to_string(core::new_uuid());
    settings["WORLD_ASIDE_SESSION"] = "yes";
    auto ran = run_agent({"mcp"}, settings,
                         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
                         "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\nplain text\n"
                         "{\"jsonrpc\":\"2.0\",\"id\":\"two\",\"method\":\"tools/list\"}\n");
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<nlohmann::json> lines;
    std::string_view out = ran.out;
    while (!out.empty()) {
        auto nl = out.find('\n');
        ASSERT_NE(nl, std::string_view::npos);
        auto line = nlohmann::json::parse(out.substr(0, nl));
        EXPECT_EQ(line.dump(), out.substr(0, nl)) << "compact, keys in byte order";
        lines.push_back(std::move(line));
        out.remove_prefix(nl + 1);
    }
    ASSERT_EQ(lines.size(), 2u) << ran.out;
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_TRUE(lines[0]["result"].contains("serverInfo"));
    EXPECT_EQ(lines[1]["id"], "two");
    EXPECT_FALSE(lines[1]["result"]["tools"].empty());
}

TEST_F(McpDatabase, ToolCallsActOnTheWorld) {
    auto call = [](int id, std::string_view name) {
        return nlohmann::json{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", {{"name", name}, {"arguments", nlohmann::json::object()}}}}
                   .dump() +
               "\n";
    };
    auto ran = run_agent({"mcp"}, env(agent()), call(1, "reset_context") + call(2, "reset_context") + call(3, "nosuch"));
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<nlohmann::json> answers;
    std::string_view out = ran.out;
    for (auto nl = out.find('\n'); nl != std::string_view::npos; out.remove_prefix(nl + 1), nl = out.find('\n'))
        answers.push_back(nlohmann::json::parse(out.substr(0, nl))["result"]);
    ASSERT_EQ(answers.size(), 3u) << ran.out;
    EXPECT_TRUE(answers[0]["content"][0]["text"].get<std::string>().starts_with("Reset queued."));
    EXPECT_EQ(answers[1]["content"][0]["text"], "A reset is already queued.");
    EXPECT_EQ(answers[1]["isError"], false);
    EXPECT_EQ(answers[2]["content"][0]["text"], "unknown tool nosuch");
    EXPECT_EQ(answers[2]["isError"], true);
}

TEST_F(McpDatabase, RefusesAnUnknownAgentBeforeReadingAnything) {
    auto unknown = core::new_uuid();
    auto ran = run_agent({"mcp"}, env(unknown), "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Error: agent " + core::to_string(unknown) + " not found\n");
}

TEST_F(McpDatabase, ReadsNoDotEnvFileOfItsFolder) {
    TempDir dir;
    dir.write(".env", "DATABASE_URL=" + url_ + "\nWORLD_AGENT_ID=" + core::to_string(agent()) + "\n");
    auto ran = run_agent({"mcp"}, {}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", dir.path().string());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("Error: DATABASE_URL is required")) << ran.err;
}

}  // namespace
}  // namespace nubo::main
