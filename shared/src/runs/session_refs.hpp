#pragma once
// The quest side of an agent's session reference: the quests whose id begins with a prefix, and
// the one open task session of a quest that a follow-up goes to.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runs/sessions.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// Up to `limit` quests whose id text begins with the prefix (compared as text, never as a
// pattern), assigned to the agent, or to any agent of the owner when one is given.
Result<std::vector<Uuid>> quests_by_prefix_in(core::db::Session& s, const std::optional<Uuid>& agent,
                                              const std::optional<Uuid>& owner, std::string_view prefix,
                                              std::int64_t limit);

// The quest's task session that is not archived and whose attempt was not lost: a won attempt
// first, then the latest change.
Result<std::optional<AgentSession>> open_task_session_in(core::db::Session& s, const Uuid& quest);

// Every session of the quest, oldest first.
Result<std::vector<AgentSession>> quest_sessions_in(core::db::Session& s, const Uuid& quest);

}  // namespace nubo::runs
