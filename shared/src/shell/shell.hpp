#pragma once
// Remote shell commands: how long one may run, who sees their activity, and how a finished one
// reads in the chat.
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nubo::shell {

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
