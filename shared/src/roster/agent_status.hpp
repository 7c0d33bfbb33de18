#pragma once
// One aspect of an agent at a time: its working status, its pause, its expertise, and deleting
// it for good. None of them checks who asks: their callers do.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

// Sets the status and its detail and appends agent.status {status, detail} with the change, in
// the caller's transaction. Repeating the stored values (or naming no agent) writes nothing.
Result<void> set_agent_status_in(core::db::Session& s, const Uuid& agent, std::string_view status,
                                 const std::optional<std::string>& detail);

// Stores the pause reason (none resumes). True when it changed; a resume also wakes whatever waits
// for the agent's inbox or runs (NOTIFY agent_inbox and session_runs with the agent's id).
Result<bool> set_paused_in(core::db::Session& s, const Uuid& agent, const std::optional<std::string>& reason);

// Deletes the agent with everything that is its own; quests assigned to it are marked changed and
// left without an agent, and it leaves every channel. The number of agents deleted, 0 or 1.
Result<std::uint64_t> delete_agent_in(core::db::Session& s, const Uuid& agent);

// Replaces the tags (already cleaned by the caller; empty clears them) and, when one is given,
// the expertise text.
Result<void> set_expertise_in(core::db::Session& s, const Uuid& agent, const std::vector<std::string>& tags,
                              const std::optional<std::string>& expertise);

}  // namespace nubo::roster
