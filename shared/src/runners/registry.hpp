#pragma once
// A person's devices as the runner store lists them, and the device an agent is placed on. Their
// status is the reported one: a device stored "online" but silent for more than 75 seconds reads
// "offline".
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/runner_view.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// The owner's devices that are not revoked, oldest first; others' devices shared with the owner's
// organisation are not among them.
Result<std::vector<RunnerView>> list_runners_in(core::db::Session& s, const Uuid& owner);

// The device the agent is placed on, only when the agent and the device are both the user's and
// the device is not revoked. Its screen_access and app_control read false.
Result<std::optional<RunnerView>> agent_runner_in(core::db::Session& s, const Uuid& agent, const Uuid& user);

// The owner's Macs among list_runners_in, in its order.
Result<std::vector<RunnerView>> owner_macs_in(core::db::Session& s, const Uuid& owner);

// A shared folder of a device, with the device.
struct FolderDevice {
    RunnerView device{};
    std::string folder_name{};
};
// The first of the owner's Macs (oldest first) whose capabilities list the folder, whatever its
// status.
Result<std::optional<FolderDevice>> folder_device_in(core::db::Session& s, const Uuid& owner, const Uuid& folder);

}  // namespace nubo::runners
