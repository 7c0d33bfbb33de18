#pragma once
// The world worker's liveness probe: GET /health answers "ok" on every IPv4 interface at
// AGENT_API_BIND_PORT (8080 by default) until the worker shuts down.
#include "core/broadcast.hpp"
#include "core/error.hpp"
#include "core/http/response.hpp"
#include "core/runtime.hpp"

#include <string>
#include <variant>

namespace nubo::api {

inline constexpr std::string_view kLogTarget = "nubo_agent::api";

// Fires once (or when its sender goes away) to start a graceful shutdown.
using ShutdownWatch = core::Broadcast<std::monostate>;

// Serves until the shutdown signal, then lets the requests in progress finish. A port that
// cannot be bound (or resolved) is the error; nothing is retried.
core::Task<Result<>> serve(ShutdownWatch::Receiver shutdown);

core::Task<core::http::Response> health();

// AGENT_API_BIND_PORT as written, or "8080" when unset or not valid text.
std::string port_text();

}  // namespace nubo::api
