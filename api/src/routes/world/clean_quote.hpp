#pragma once
// A quote a person sends with a message, made safe to store: cleaned, and pointing only at what
// the person may open.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// The cleaned quote (quotes::clean), its source kept only when it names a message the person may
// open; sources of other kinds are left out, since nothing here can tell yet whether the person
// may see them. None without a usable quote; internal() on a failed read.
core::Task<api::ApiResult<std::optional<nlohmann::json>>> clean_quote(const api::AppState& state,
                                                                      const orgs::Viewer& viewer,
                                                                      const std::optional<nlohmann::json>& quote);

}  // namespace nubo::routes::world
