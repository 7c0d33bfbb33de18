#pragma once
// Remote shell commands: how long one may run, who sees their activity, and how a finished one
// reads in the chat.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::shell {

// One row of shell_runs, as the shell routes answer it (all seventeen keys, absent values null).
struct ShellRun {
    Uuid id{};
    Uuid agent_id{};
    Uuid owner_user_id{};
    std::optional<Uuid> runner_id{};   // none once the runner is deleted
    std::optional<Uuid> message_id{};  // the chat message that shows the run
    std::string command{};
    std::string status{};  // "queued", "running", "done", "failed" or "cancelled"
    std::string output{};
    bool truncated = false;
    std::int64_t total_bytes = 0;
    std::optional<std::int32_t> exit_code{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> error{};
    bool cancel_requested = false;
    std::optional<Timestamp> started_at{};
    std::optional<Timestamp> finished_at{};
    Timestamp created_at{};

    static ShellRun from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// The command a runner is to run, in the agent's workspace "agents/<agent id>".
struct ShellJob {
    Uuid id{};
    std::string command{};
    std::string workspace_key{};
    std::uint64_t timeout_secs = 0;

    // The job of a claimed run: the agent's workspace and the time limit of shell_timeout().
    static ShellJob of(const Uuid& run, const Uuid& agent, std::string command);
    static ShellJob read_json(core::json::Reader& r);  // all four required
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const ShellJob&) const = default;
};

// The next piece of a running command's output.
struct ShellOutput {
    std::string chunk{};

    static ShellOutput read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
};

// The end of a command as the runner reports it.
struct ShellFinish {
    std::string status{};  // "done", "failed" or "cancelled"
    std::optional<std::int32_t> exit_code{};
    std::int64_t duration_ms = 0;
    std::string output{};  // the end of what the command wrote
    bool truncated = false;
    std::int64_t total_bytes = 0;
    std::optional<std::string> error{};

    static ShellFinish read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // all seven keys
    bool operator==(const ShellFinish&) const = default;
};

// A finished row of shell_runs, as read back after the runner reported its end.
struct ShellEnded {
    Uuid id{};
    Uuid agent_id{};
    Uuid owner_user_id{};
    std::optional<Uuid> message_id{};  // the chat message that shows the command
    std::string command{};
    std::string status{};  // "done", "failed" or "cancelled"
    std::optional<std::int32_t> exit_code{};
    std::optional<std::int64_t> duration_ms{};
    bool truncated = false;
    std::string output{};
    std::optional<std::string> error{};

    static ShellEnded from_row(const core::db::Row& row);
};

// WORLD_SHELL_TIMEOUT_SECS: 120 seconds by default, 1 to 600.
std::uint64_t shell_timeout();

// Shell activity (events "shell.*", and messages shared from a shell) is shown only to the
// people whose own agents it concerns.
bool hidden_from(std::string_view type, const nlohmann::json& payload, const std::optional<Uuid>& agent_id,
                 const std::set<Uuid>& own_agents);

// "$ ls\n\nhi\n\n(exit 0 · 1.2s)": the command, the last 4,000 characters of its output, its end.
std::string shell_message_body(std::string_view command, const ShellEnded& ended);

}  // namespace nubo::shell
