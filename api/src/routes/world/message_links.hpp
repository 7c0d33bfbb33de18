#pragma once
// Messages that texts point at ("msg:3f2a9c1d", "msg:ch42"): opening one for the apps (GET
// /world/messages/{reference}) and the previews a posted text carries. A message the caller may
// not open is treated exactly like one that does not exist.
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace nubo::api {
struct AppState;
}
namespace nubo::links {
struct LinkedMessage;
}

namespace nubo::routes::world {

// Whether the caller may open the message the preview describes: an agent's message when they
// see it (their thread, or its quest room) and, outside a room, the agent is in their
// organisation and they are an admin, or a writer on a public or their own agent; a channel
// message in their organisation when the channel is open and they may read, or as its member.
core::Task<api::ApiResult<bool>> can_open_link(const api::AppState& state, const orgs::Viewer& viewer,
                                               const links::LinkedMessage& link);

// The previews of the messages the text links that the caller may open, as a JSON array.
core::Task<api::ApiResult<nlohmann::json>> visible_links(const api::AppState& state, const orgs::Viewer& viewer,
                                                         const std::string& text);

// 200 with the preview, or a bare 404 when nothing the caller may open is there.
core::Task<api::ApiResult<>> resolve_message_link(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                                  Path<std::string> reference);

}  // namespace nubo::routes::world
