#pragma once
// Taking a conversation back to one of the caller's own messages: POST
// /world/agents/{id}/messages/{message_id}/rewind, with an optional message to post in its place.
// Refusals are {"error": sentence}.
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// 200 {"deleted": [ids], "message": the resent message or null}; while the agent is busy a
// resend is applied as an edit of the waiting message instead (edit_while_busy's answer).
core::Task<api::ApiResult<>> rewind_message(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                            Path<Uuid, Uuid> ids, Json<RewindMessage> body);

}  // namespace nubo::routes::world
