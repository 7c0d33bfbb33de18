#pragma once
// What the control tools share: the run and the device a short reference of the agent names,
// among its person's.
#include "agent/src/world/mcp/server.hpp"
#include "shared/src/runners/runner_view.hpp"
#include "shared/src/runs/runs.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubo::mcp {

// A run of one of the person's agents, with that agent.
struct OwnedRun {
    runs::SessionRun run;
    agents::WorldAgent agent;
};

// The one run of the caller's person's agents whose id starts with the reference (after any
// leading "run:"); at least 4 characters.
Result<OwnedRun> owner_run_in(core::db::Session& s, const Server& server, std::string_view reference);
// The owner's live device that the reference names: its exact name or an id prefix of 4 characters
// or more, in creation order, else the one device whose name contains it (letter case aside).
Result<runners::RunnerView> runner_by_name_in(core::db::Session& s, const Uuid& owner, std::string_view reference);

// A channel message id written msg:ch123, msg:123, ch123, 123 or +123; none for anything else,
// zero and negative numbers included.
std::optional<std::int64_t> channel_message_id(std::string_view text);
// Takes agents of the person out of a public channel the caller is in, or lets the caller leave.
Result<std::string> remove_from_channel_in(core::db::Session& s, const Server* self, const json& arguments);
// Changes the text of one of the caller's own messages in a channel it is in.
Result<std::string> edit_channel_message_in(core::db::Session& s, const Server* self, const json& arguments);

// Renames one of the person's devices, when the person asked for it.
Result<std::string> rename_device_in(core::db::Session& s, const Server* self, const json& arguments);

}  // namespace nubo::mcp
