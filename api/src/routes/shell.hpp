#pragma once
// Shell runs and terminal sessions: the routes, their two reply builders, and starting a run
// from a "!" message in an agent's chat.
#include "api/src/http_errors.hpp"
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/messages/messages.hpp"

#include <optional>
#include <string>

namespace nubo::routes::shell {

void register_routes(core::http::Router& r, const api::StatePtr& state);

// {"error": code, "message": sentence} with the status.
api::ApiError problem(int status, std::string code, std::string message);
// Logs "shell route failed" with the error; 500 "internal_error" "Shell operation failed" (507
// when a disk is full). The error's words never reach the caller.
api::ApiError internal(const Error& cause);

// Queues the command on the device that `run_on` names (one of the caller's), else on the
// agent's own device, with the person's "!" message and the card that follows the run; returns
// the "!" message. Only the agent's owner may, and only on an online device.
core::Task<api::ApiResult<messages::AgentMessage>> start_shell(const api::AppState& state,
                                                              const nubo::agents::WorldAgent& agent, const Uuid& user,
                                                              std::string command, std::optional<Uuid> run_on,
                                                              bool share_output);

}  // namespace nubo::routes::shell
