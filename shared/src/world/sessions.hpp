#pragma once
// Agent sessions: the reads of a session that others need.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::world {

// The agent whose session it is; none when there is no such session.
Result<std::optional<Uuid>> agent_of_session_in(core::db::Session& s, const Uuid& session_id);

}  // namespace nubo::world
