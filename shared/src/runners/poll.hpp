#pragma once
// A runner's regular exchange with the server: the poll with its heartbeat and the answer that
// may carry claimed work and switches, and a running job's lease beat with the steers it gets.
#include "shared/src/runners/job.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/shell.hpp"
#include "shared/src/steers/pending_steer.hpp"
#include "shared/src/terminal/terminal.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::runners {

// Every member may be left out by an older or newer runner.
struct RunnerHeartbeat {
    nlohmann::json capabilities{};  // must be an object; the route refuses anything else
    std::vector<Uuid> leases{};     // the leases the runner still holds
    bool disk_low = false;

    static RunnerHeartbeat read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerHeartbeat&) const = default;
};

// The body of a claim: the run kinds the runner takes now; none (or no body) means every kind.
struct ClaimRequest {
    std::vector<std::string> kinds{};

    static ClaimRequest read_json(core::json::Reader& r);
};

struct RunnerPoll {
    std::optional<RunnerHeartbeat> heartbeat{};
    std::vector<std::string> kinds{};  // the run kinds the runner takes now; none: no job
    bool shell = false;
    bool terminal = false;  // a terminal session of any kind but "browser"
    bool views = false;     // a browser viewing session
    bool pr_checks = false;

    static RunnerPoll read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerPoll&) const = default;
};

struct RunnerPolled {
    std::string status{};  // "online" or "paused"
    std::optional<RunnerJob> job{};
    std::optional<nubo::shell::ShellJob> shell{};
    std::optional<nubo::terminal::TerminalJob> terminal{};
    std::optional<RunnerPrCheck> pr_check{};  // left out when none
    bool retry = false;                       // a claim failed: poll again soon
    std::optional<bool> github_feed{};        // the switches: left out when not decided
    std::optional<bool> screen{};
    std::optional<bool> apps{};
    std::optional<bool> clean_workspaces{};  // sent only as true, once
    std::optional<bool> clean_caches{};

    static RunnerPolled read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerPolled&) const = default;
};

// The answer to a runner heartbeat: the runner's status as the server sees it ("paused" stops
// all claiming).
struct RunnerStatus {
    std::string status{};

    static RunnerStatus read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const RunnerStatus&) const = default;
};

struct LeaseBeat {
    bool steer = false;             // the back-end takes steering messages now
    std::vector<Uuid> delivered{};  // steers delivered since the last beat

    static LeaseBeat read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const LeaseBeat&) const = default;
};

struct LeaseSteers {
    std::vector<nubo::steers::PendingSteer> steers{};  // oldest first
    std::optional<std::uint64_t> timeout_secs{};  // the others only when the server has a value
    std::optional<std::string> keys{};
    std::optional<bool> apps{};

    static LeaseSteers read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const LeaseSteers&) const = default;
};

}  // namespace nubo::runners
