#pragma once
// The name of the server's shared state, for headers that only pass it on.
#include <memory>

namespace nubo::api {

struct AppState;
// Built once at start-up; routes and layers hold this pointer, never a copy of the state.
using StatePtr = std::shared_ptr<const AppState>;

}  // namespace nubo::api
