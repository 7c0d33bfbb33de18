#pragma once
// The people of the caller's organisation, one short summary each; e-mail addresses only for
// organisation administrators and for the caller's own entry.
#include "core/http/extract.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::users {

// GET /users: a JSON array of {id, name, email, avatar}.
core::Task<core::http::Response> list(const api::AppState& state, core::http::Ext<orgs::Viewer> viewer);

}  // namespace nubo::routes::users
