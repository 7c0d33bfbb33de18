#pragma once
// Handing an agent to another device, back-end or model. Its main conversation cannot cross
// over: the agent starts a new main session carrying a memory text. A busy agent's switch waits
// in pending_move until it is idle.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/handoff_error.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// A planned switch, as pending_move stores it.
struct AgentMove {
    std::optional<Uuid> runner_id{};  // none: the world worker
    std::string cli{};
    std::string model{};
    std::string summary{};       // the memory the new main session starts from
    std::optional<std::string> by{};  // who asked, as they are named

    // {runner_id, cli, model, summary, by}
    nlohmann::json to_value() const;
};

// The (cli, model) of a switch queued to happen where the agent already runs.
using InPlaceSwitch = std::pair<std::string, std::string>;

// Whether a change of back-end needs a hand-off: the agent is on a device and its active main
// session runs another back-end.
Result<bool> backend_change_requires_handoff_in(core::db::Session& s, const Uuid& agent, std::string_view cli);

// The agent's queued switch when it targets the agent's own device (none on both sides counts as
// the same); none otherwise.
Result<std::optional<InPlaceSwitch>> in_place_switch_in(core::db::Session& s, const Uuid& agent);
// The same for several agents at once; those without one are absent.
Result<std::map<Uuid, InPlaceSwitch>> in_place_switches_in(core::db::Session& s, const std::vector<Uuid>& agents);

// Where a move waits that goes elsewhere than the agent's device: the device's name, or "the
// cloud"; none when no such move waits.
Result<std::optional<std::string>> queued_move_elsewhere_in(core::db::Session& s, const Uuid& agent);
// Drops a queued switch that targets the agent's own device.
Result<void> cancel_in_place_switch_in(core::db::Session& s, const Uuid& agent);
// Queues the move, replacing any other.
Result<void> queue_move_in(core::db::Session& s, const Uuid& agent, const AgentMove& move);

// Whether one of the person's devices (not revoked) offers OpenCode.
Result<bool> devices_offer_opencode_in(core::db::Session& s, const Uuid& person);

// The device an agent is placed on: its name and what it reports it can run.
struct AgentDevice {
    Uuid id{};
    std::string name{};
    nlohmann::json capabilities;
};
Result<std::optional<AgentDevice>> agent_device_in(core::db::Session& s, const Uuid& agent);

// Moves the owner's agent now: archives its sessions (direct ones stay), puts it on the device,
// back-end and model, starts a new main session with the summary and appends agent.updated with
// handoff true. Refused (not found, busy, or with a sentence) before anything is written.
Result<std::expected<void, HandoffRunnerError>> move_agent_in(core::db::Session& s, const Uuid& agent,
                                                              const Uuid& owner, const AgentMove& move);

}  // namespace nubo::runners
