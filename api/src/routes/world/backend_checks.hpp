#pragma once
// Whether a route may use or switch to a coding-agent back-end. OpenCode is the one back-end that
// must be switched on: on the server by WORLD_ENABLE_OPENCODE, on a device by the device's own
// report. Every failure to read is internal() and its status.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::api {
struct AppState;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::roster {
struct AgentUpdate;
}

namespace nubo::routes::world {

// 400 {"error": "opencode_disabled", "message": ...}.
api::ApiError opencode_disabled();

// The server switch is on, or one of the person's devices offers OpenCode.
core::Task<api::ApiResult<bool>> opencode_offered(const api::AppState& state, const Uuid& user);

// The device the agent is placed on (its owner's, not revoked) decides by its own offer; an agent
// without an owner or without such a device follows the server switch.
core::Task<api::ApiResult<bool>> opencode_allowed_for(const api::AppState& state, const nubo::agents::WorldAgent& agent);

// None when the update's change of back-end or model can be made now; otherwise the sentence that
// says why not (a move is queued, the agent has no owner or no device, the device lacks the
// back-end, the model is empty or longer than 200 characters). A missing agent is load()'s 404.
core::Task<api::ApiResult<std::optional<std::string>>> invalid_cli_switch(const api::AppState& state,
                                                                         const Uuid& agent,
                                                                         const roster::AgentUpdate& update);

// Whether an update that names OpenCode, as the agent's back-end or its reviewer's, may go ahead;
// refused 400 {"error": "opencode_disabled", "message": ...} when OpenCode is not there for it.
core::Task<api::ApiResult<void>> opencode_update_allowed(const api::AppState& state, const Uuid& user,
                                                        const Uuid& agent, const roster::AgentUpdate& update);

}  // namespace nubo::routes::world
