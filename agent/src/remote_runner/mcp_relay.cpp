#include "agent/src/remote_runner/mcp_relay.hpp"

#include "agent/src/cli/private_paths.hpp"
#include "agent/src/cli/process_tree.hpp"
#include "agent/src/remote_runner/media.hpp"
#include "agent/src/remote_runner/sleep.hpp"
#include "agent/src/remote_runner/spawned.hpp"

#include "shared/src/runners/job.hpp"
#include "shared/src/runners/poll.hpp"

#include "core/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>

namespace nubo::remote_runner {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kOfflineNote =
    "Nubo is unreachable right now, so this Nubo tool could not run. Your own work and other tools keep going; "
    "try this one again in a few minutes, or carry on without it and mention it in your report.";
constexpr std::string_view kRequestFailed = "Runner MCP request failed";
constexpr std::size_t kReadChunk = 8192;

struct LeaseTable {
    std::mutex mutex;  // guards leases; never held across an await
    std::map<Uuid, McpLease> leases;
};

LeaseTable& MCP_LEASES() {
    static LeaseTable table;
    return table;
}

void warn_failed(const Error& error) { core::log::warn(kLogTarget, kRequestFailed, {{"error", error.what()}}); }

Result<std::uint32_t> peer_pid(local::socket& socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return fail(Error::os("could not read the runner MCP peer", errno));
    if (cred.pid <= 0) return fail("runner MCP peer has no pid");
    return static_cast<std::uint32_t>(cred.pid);
}

// One line of at most kMcpRequestLimit bytes, the newline included; what came before the end of
// the stream when no newline came.
core::Task<Result<std::string>> read_request(local::socket& socket) {
    std::string line;
    char chunk[kReadChunk];
    for (;;) {
        auto room = std::min(kReadChunk, kMcpRequestLimit - line.size());
        auto [ec, got] = co_await socket.async_read_some(asio::buffer(chunk, room), asio::as_tuple(asio::use_awaitable));
        auto end = std::find(chunk, chunk + got, '\n');
        line.append(chunk, end == chunk + got ? got : static_cast<std::size_t>(end - chunk) + 1);
        if (end != chunk + got) co_return line;
        if (ec == asio::error::eof) co_return line;
        if (ec) co_return fail(Error::os(ec.message(), ec.value()));
        if (line.size() >= kMcpRequestLimit)
            co_return fail("runner MCP request is larger than " + std::to_string(kMcpRequestLimit) + " bytes");
    }
}

core::Task<Result<>> write_answer(local::socket& socket, const std::string& answer) {
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec) co_return fail(Error::os(ec.message(), ec.value()));
    co_return Result<>{};
}

core::Task<void> accept_loop(local::acceptor acceptor, RunnerApi api) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            core::log::warn(kLogTarget, "Runner MCP socket accept failed", {{"error", ec.message()}});
            co_await sleep_for(std::chrono::seconds(1));
            continue;
        }
        core::spawn(
            acceptor.get_executor(),
            [](local::socket s, RunnerApi a) -> core::Task<void> {
                if (auto served = co_await relay_mcp(std::move(s), std::move(a)); !served) warn_failed(served.error());
            }(std::move(socket), api),
            "runner MCP connection");
    }
}

}  // namespace

OpenMcpLease::OpenMcpLease(Uuid lease, McpLease entry) : lease_(lease) {
    auto& table = MCP_LEASES();
    std::lock_guard g(table.mutex);
    table.leases.insert_or_assign(lease, std::move(entry));
}

OpenMcpLease::OpenMcpLease(const runners::RunnerJob& job, cli::SpawnSink spawns,
                           std::vector<std::filesystem::path> folders, mcp::Delivery delivery)
    : OpenMcpLease(job.lease_id, McpLease{job.mcp_token, std::move(folders), std::move(spawns), delivery}) {}

OpenMcpLease::~OpenMcpLease() {
    auto& table = MCP_LEASES();
    std::lock_guard g(table.mutex);
    table.leases.erase(lease_);
}

std::optional<std::pair<Uuid, McpLease>> lease_for_process(std::uint32_t pid) {
    auto& table = MCP_LEASES();
    std::lock_guard g(table.mutex);
    std::optional<std::uint32_t> current = pid;
    for (int tried = 1; current; ++tried) {
        for (const auto& [lease, entry] : table.leases)
            if (spawned_by(entry.spawns, *current)) return std::pair{lease, entry};
        if (tried >= kAncestryLimit) break;
        current = cli::process_parent(*current);
        if (current && *current <= 1) break;
    }
    return std::nullopt;
}

std::optional<json> offline_reply(const json& request) {
    if (!request.is_object() || !request.contains("id")) return std::nullopt;
    auto method = request.find("method");
    if (method != request.end() && method->is_string() && method->get_ref<const std::string&>() == "tools/call")
        return media::refusal(request, std::string(kOfflineNote));
    return json{{"jsonrpc", "2.0"},
                {"id", request["id"]},
                {"error", {{"code", -32000}, {"message", std::string(kOfflineNote)}}}};
}

core::Task<Result<>> relay_mcp(local::socket socket, RunnerApi api) {
    auto pid = peer_pid(socket);
    if (!pid) co_return fail(std::move(pid.error()));
    auto found = lease_for_process(*pid);
    if (!found) co_return fail("runner MCP peer is not part of a running job");
    auto& [lease, job] = *found;

    auto line = co_await read_request(socket);
    if (!line) co_return fail(std::move(line.error()));
    json request;
    try {
        request = json::parse(*line);
    } catch (const json::exception& e) {
        co_return fail(Error(e.what()).add_context("runner MCP request is not JSON"));
    }
    job.delivery.stamp(request);
    mcp::unwrap_use_tool(request);

    media::Relay relay{api, lease, job.token, job.folders};
    auto local_answer = co_await media::answer_on_device(relay, request);
    if (local_answer) co_return co_await write_answer(socket, local_answer->dump());

    core::http::ClientRequest post("POST", api.lease_url(lease, "/mcp"));
    post.connect_timeout = kConnectTimeout;
    post.timeout = std::chrono::seconds(70);
    post.headers.emplace_back("Authorization", "RunnerMcp " + job.token);
    auto answer = co_await send_json_through_restart(api, request.dump(), std::move(post));
    std::optional<Error> unreachable;
    if (!answer) unreachable = std::move(answer.error());
    else if (answer->status >= 500 && answer->status <= 599) unreachable = status_error("runner MCP", answer->status);
    if (unreachable) {
        core::log::warn(kLogTarget, "Nubo is unreachable, answering the agent's tool call with an offline note",
                        {{"error", unreachable->what()}});
        if (auto reply = offline_reply(request)) co_return co_await write_answer(socket, reply->dump());
        co_return Result<>{};
    }
    if (answer->status == 204) co_return Result<>{};
    if (answer->status < 200 || answer->status > 299) co_return fail(status_error("runner MCP", answer->status));
    co_return co_await write_answer(socket, answer->body);
}

core::Task<Result<>> listen_for_mcp(std::filesystem::path root, RunnerApi api) {
    auto path = cli::socket_path(root / "leases/mcp.sock");
    if (!path) co_return fail(std::move(path.error()));
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    std::filesystem::create_directories(path->parent_path(), ignored);
    auto ex = co_await asio::this_coro::executor;
    local::acceptor acceptor(ex);
    boost::system::error_code ec;
    acceptor.open(local(), ec);
    if (!ec) acceptor.bind(local::endpoint(path->string()), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        co_return fail(Error::os(ec.message(), ec.value()).add_context("could not open the runner MCP socket " + path->string()));
    // Back-ends may run as job users, so the socket is connectable by everyone; the peer check
    // is what keeps strangers out.
    if (::chmod(path->c_str(), 0666) != 0) co_return fail(Error::os(path->string(), errno));
    core::spawn(ex, accept_loop(std::move(acceptor), std::move(api)), "runner MCP socket");
    co_return Result<>{};
}

LeaseCheck gate_lease_check(RunnerApi api, std::chrono::milliseconds limit) {
    return [api = std::move(api), limit](Uuid lease) -> core::Task<std::optional<bool>> {
        auto outcome = co_await (api.heartbeat_lease(lease, std::nullopt) || sleep_for(limit));
        if (outcome.index() != 0) co_return std::nullopt;
        auto& answer = std::get<0>(outcome);
        if (!answer) co_return std::nullopt;
        co_return !std::holds_alternative<LeaseGone>(*answer);
    };
}

}  // namespace nubo::remote_runner
