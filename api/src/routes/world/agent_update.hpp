#pragma once
// Changing an agent: the partial update of PATCH /world/agents/{id}, which the setup routes apply
// as well. Checked first, then written step by step (profile, switch of back-end, handle, archive,
// pause, budget release), each step committed with its events; a later refusal leaves the earlier
// steps written.
#include "api/src/http_errors.hpp"
#include "api/src/routes/world/agent_view.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/roster/agent_update.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

inline constexpr std::string_view kPausedLocked = "This agent is paused by its organization; it resumes when that is settled";

// The agent's view after the update, or {"error": code, "message": sentence}.
core::Task<api::ApiResult<AgentView>> apply_agent_update(const api::AppState& state, const Uuid& caller,
                                                         const Uuid& agent_id, roster::AgentUpdate update);

}  // namespace nubo::routes::world
