#pragma once
// Why an agent cannot hold a quick chat now: quick chats run on the agent's own device, or on the
// world worker for an agent without one.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::quick {

// The sentence that says what stands in the way, or none when a quick chat can run. No such agent
// is the error "agent not found".
Result<std::optional<std::string>> quick_device_problem_in(core::db::Session& s, const Uuid& agent_id);

}  // namespace nubo::quick
