// The runner's tool socket: a job's descendants reach the server's tool route of their lease with
// the job's tool token, strangers and oversized requests get nothing, and an unreachable server
// gets the offline answers.
#include "agent/src/remote_runner/mcp_relay.hpp"

#include "agent/src/cli/private_paths.hpp"
#include "agent/src/cli/process_tree.hpp"
#include "agent/tests/support/agent_program.hpp"
#include "agent/tests/support/fake_nubo.hpp"

#include "shared/src/runners/job.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace nubo::remote_runner {
namespace {

using nlohmann::json;
using testing::FakeNubo;
using testing::LogCapture;
using testing::TempDir;

const Uuid kLease = core::parse_uuid("1e000000-0000-4000-8000-000000000001").value();
constexpr const char* kToolToken = "mcp-tok-of-the-job";

// The runner's socket served on its own thread for the length of a test.
class Relay {
public:
    explicit Relay(const RunnerApi& api) : guard_(io_.get_executor()) {
        std::promise<Result<>> listening;
        core::asio::co_spawn(io_, listen_for_mcp(root_.path(), api),
                             [&](std::exception_ptr, Result<> r) { listening.set_value(std::move(r)); });
        thread_ = std::thread([this] { io_.run(); });
        auto opened = listening.get_future().get();
        if (!opened) throw std::runtime_error(opened.error().what());
    }
    ~Relay() {
        io_.stop();
        thread_.join();
    }
    std::string socket() const { return cli::socket_path(root_.path() / "leases/mcp.sock").value().string(); }

    // Connects, writes the bytes, ends its side and reads everything the runner writes back.
    std::string exchange(const std::string& bytes) const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto path = socket();
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("no socket");
        for (std::size_t done = 0; done < bytes.size();) {
            auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;  // the runner may close early on a refused request
            done += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    }

private:
    TempDir root_;
    core::asio::io_context io_;
    core::asio::executor_work_guard<core::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// A lease whose spawn sink holds this test process, so the test and its children belong to it.
McpLease our_lease(std::optional<std::uint64_t> start, mcp::Delivery delivery = mcp::Delivery::full) {
    auto sink = cli::new_spawn_sink();
    auto pid = static_cast<std::uint32_t>(::getpid());
    sink->records.push_back({pid, start});
    return McpLease{kToolToken, {}, sink, delivery};
}

TEST(RunnerMcpRelay, AJobsDescendantReachesItsLeaseWithTheJobsToken) {
    FakeNubo nubo([](const auto&, std::size_t) { return FakeNubo::answer(200, R"({"jsonrpc":"2.0","id":1,"result":{}})"); });
    Relay relay(nubo.api());
    OpenMcpLease lease(kLease, our_lease(cli::process_start_us(::getpid()), mcp::Delivery::index));

    // The agent program is a child of the test, so the job is found one step up its ancestry.
    auto ran = testing::run_agent(
        {"mcp", "runner"}, {{"WORLD_RUNNER_SOCKET", relay.socket()}},
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"use_tool\","
        "\"arguments\":{\"name\":\" send_message \",\"arguments\":\"{\\\"text\\\":\\\"hi\\\"}\"}}}\n");
    EXPECT_EQ(ran.status, 0) << ran.err;

    auto seen = nubo.seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.target, "/api/runner/leases/" + core::to_string(kLease) + "/mcp");
        EXPECT_EQ(s.header("authorization"), std::string("RunnerMcp ") + kToolToken);
        EXPECT_EQ(json::parse(s.body)["params"]["_meta"]["nubo/tools"], "index");
    }
    auto call = json::parse(seen[1].body)["params"];
    EXPECT_EQ(call["name"], "send_message");
    EXPECT_EQ(call["arguments"], json({{"text", "hi"}}));
}

TEST(RunnerMcpRelay, RefusesStrangersAndOversizedRequestsWithoutAnswer) {
    struct Case {
        const char* name;
        std::optional<std::optional<std::uint64_t>> lease_start;  // none: no lease at all
        std::string request;
        std::string error;
    } cases[] = {
        {"no job", std::nullopt, "{\"id\":1,\"method\":\"tools/list\"}\n",
         "runner MCP peer is not part of a running job"},
        {"a reused pid", std::optional<std::uint64_t>(1), "{\"id\":1,\"method\":\"tools/list\"}\n",
         "runner MCP peer is not part of a running job"},
        {"a line without end", cli::process_start_us(::getpid()), std::string(kMcpRequestLimit, 'a'),
         "runner MCP request is larger than 4194304 bytes"},
    };
    FakeNubo nubo([](const auto&, std::size_t) { return FakeNubo::answer(200, "{}"); });
    Relay relay(nubo.api());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs{std::string(kLogTarget)};
        std::optional<OpenMcpLease> lease;
        if (c.lease_start) lease.emplace(kLease, our_lease(*c.lease_start));
        EXPECT_EQ(relay.exchange(c.request), "");
        ASSERT_TRUE(logs.wait_for("Runner MCP request failed"));
        EXPECT_EQ(logs.with_message("Runner MCP request failed").at(0).fields["error"], c.error);
    }
    EXPECT_TRUE(nubo.seen().empty());
}

TEST(RunnerMcpRelay, AnswersOfTheServerAndOfflineNotes) {
    const std::string offline =
        "Nubo is unreachable right now, so this Nubo tool could not run. Your own work and other tools keep going; "
        "try this one again in a few minutes, or carry on without it and mention it in your report.";
    struct Case {
        const char* name;
        unsigned status;
        std::string request;
        std::string answer;  // empty: nothing written
    } cases[] = {
        {"passed through", 200, R"({"id":4,"method":"tools/list"})", R"({"raw":"body"})"},
        {"no content", 204, R"({"id":4,"method":"tools/list"})", ""},
        {"refused", 403, R"({"id":4,"method":"tools/call","params":{"name":"x"}})", ""},
        {"down, a list", 503, R"({"id":4,"method":"tools/list"})",
         json{{"jsonrpc", "2.0"}, {"id", 4}, {"error", {{"code", -32000}, {"message", offline}}}}.dump()},
        {"down, a call", 503, R"({"id":"c","method":"tools/call","params":{"name":"x"}})",
         json{{"jsonrpc", "2.0"},
              {"id", "c"},
              {"result", {{"content", json::array({{{"type", "text"}, {"text", offline}}})}, {"isError", true}}}}
             .dump()},
        {"down, a notification", 503, R"({"method":"notifications/initialized"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNubo nubo([&](const auto&, std::size_t) {
            return FakeNubo::answer(c.status, c.status == 204 ? "" : R"({"raw":"body"})");
        });
        Relay relay(nubo.api());
        OpenMcpLease lease(kLease, our_lease(cli::process_start_us(::getpid())));
        EXPECT_EQ(relay.exchange(c.request + "\n"), c.answer);
    }
}

TEST(RunnerMcpRelay, TheLeaseEntryGoesWithItsGuard) {
    auto pid = static_cast<std::uint32_t>(::getpid());
    {
        OpenMcpLease lease(kLease, our_lease(cli::process_start_us(pid)));
        OpenMcpLease replaced(kLease, our_lease(cli::process_start_us(pid), mcp::Delivery::native));
        auto found = lease_for_process(pid);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->first, kLease);
        EXPECT_EQ(found->second.delivery, mcp::Delivery::native);
    }
    EXPECT_FALSE(lease_for_process(pid));
}

}  // namespace
}  // namespace nubo::remote_runner
