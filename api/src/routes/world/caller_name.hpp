#pragma once
// The name under which a world route records what the signed-in person did.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <string>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// The person's display name, "someone" without one; internal() when the read fails.
core::Task<api::ApiResult<std::string>> caller_name(const api::AppState& state, const Uuid& user);

}  // namespace nubo::routes::world
