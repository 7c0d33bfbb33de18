#pragma once
// Liveness and readiness: /health always answers; /ready answers whether the database does.
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/runtime.hpp"

namespace nubo::api {

struct AppState;

core::Task<core::http::Response> health();
core::Task<core::http::Response> ready(const AppState& state);

}  // namespace nubo::api
