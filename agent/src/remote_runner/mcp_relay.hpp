#pragma once
// The runner's end of the jobs' tool socket: one Unix socket under the runner root that every
// job's stdio tool server connects to, one JSON-RPC message a connection. The peer process is
// matched to the job that started it (or an ancestor of it), and the message goes to the server's
// tool route of that job's lease with the job's own tool token, which never leaves the runner.
#include "agent/src/cli/job.hpp"
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/world/mcp/catalog.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <boost/asio/local/stream_protocol.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nubo::runners {
struct RunnerJob;
}

namespace nubo::remote_runner {

inline constexpr std::size_t kMcpRequestLimit = 4'194'304;
// The peer and its ancestors that may stand for a job's child.
inline constexpr int kAncestryLimit = 64;

// What the relay needs of a running job: the job's tool token, its work folder then its media
// folder (when it has one), the children it started and the tool delivery it was given.
struct McpLease {
    std::string token;
    std::vector<std::filesystem::path> folders;
    cli::SpawnSink spawns;
    mcp::Delivery delivery;
};

// Holds a job's entry in the runner's lease table from creation until it is dropped; a new entry
// for the same lease replaces the old one.
class OpenMcpLease {
public:
    OpenMcpLease(const runners::RunnerJob& job, cli::SpawnSink spawns, std::vector<std::filesystem::path> folders,
                 mcp::Delivery delivery);
    OpenMcpLease(Uuid lease, McpLease entry);
    ~OpenMcpLease();
    OpenMcpLease(const OpenMcpLease&) = delete;
    OpenMcpLease& operator=(const OpenMcpLease&) = delete;

private:
    Uuid lease_;
};

// The job whose recorded child is the process or one of its first 63 ancestors; the entry is
// copied out, so no lock is held afterwards.
std::optional<std::pair<Uuid, McpLease>> lease_for_process(std::uint32_t pid);

// The runner's tool socket, "leases/mcp.sock" under the root, open to every user; its accept
// loop runs for the rest of the process.
core::Task<Result<>> listen_for_mcp(std::filesystem::path root, RunnerApi api);

// Serves one connection: the peer's job, one request line, the answer written or nothing.
core::Task<Result<>> relay_mcp(boost::asio::local::stream_protocol::socket socket, RunnerApi api);

// The answer to a request when the server cannot be reached; none for a notification.
std::optional<nlohmann::json> offline_reply(const nlohmann::json& request);

// Whether a lease is still open on the server: yes, no when it ended, none when that could not
// be told within 10 s.
using LeaseCheck = std::function<core::Task<std::optional<bool>>(Uuid)>;
LeaseCheck gate_lease_check(RunnerApi api, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace nubo::remote_runner
