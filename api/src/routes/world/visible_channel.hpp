#pragma once
// The one gate through which the world routes open a channel for the signed-in person.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/channels/channel.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// The channel when it lies in the caller's current organisation and is open, or the caller is a
// member of it; 404 otherwise, whatever the caller's role (an admin does not see others' direct
// messages). internal() on a failed read.
core::Task<api::ApiResult<nubo::channels::Channel>> visible_channel(const api::AppState& state, const Uuid& user,
                                                              const Uuid& channel);

}  // namespace nubo::routes::world
