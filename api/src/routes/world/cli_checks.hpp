#pragma once
// Whether a person may put an agent on a back-end: OpenCode runs only where it is enabled, and a
// switch of back-end or model must be one the agent's device can make now.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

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

// The server enables OpenCode, or one of the person's devices offers it.
core::Task<api::ApiResult<bool>> opencode_offered(const api::AppState& state, const Uuid& person);
// OpenCode may run where the agent runs: on its device as the device offers it, else as the
// server says.
core::Task<api::ApiResult<bool>> opencode_allowed_for(const api::AppState& state, const nubo::agents::WorldAgent& agent);

// The update's reviewer or back-end asks for OpenCode where it is not offered: the refusal.
core::Task<api::ApiResult<void>> opencode_update_allowed(const api::AppState& state, const Uuid& person,
                                                         const nubo::agents::WorldAgent& agent,
                                                         const roster::AgentUpdate& update);
// A change of back-end or model that cannot be made: 400 invalid_cli_switch with the reason.
core::Task<api::ApiResult<void>> invalid_cli_switch(const api::AppState& state, const nubo::agents::WorldAgent& agent,
                                                    const roster::AgentUpdate& update);

}  // namespace nubo::routes::world
