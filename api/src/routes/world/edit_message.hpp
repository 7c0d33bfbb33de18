#pragma once
// A person correcting a message they wrote to an agent: PATCH
// /world/agents/{id}/messages/{message_id} changes the text in place and never makes the agent
// answer again. While the agent is busy, a resent message that still waits unread in its inbox is
// replaced whole instead (the rewind route's resend). Every refusal is a bare status.
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <string>
#include <string_view>

namespace nubo::api {
struct AppState;
}
namespace nubo::access {
struct AdmittedAgent;
}

namespace nubo::routes::world {

// 200 with the message; 400 for a blank text; 404 for no such agent, or no such message of the
// caller's to it.
core::Task<api::ApiResult<>> edit_message(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                          Path<Uuid, Uuid> ids, Json<EditMessage> body);

// The resend applied as an edit: {"deleted": [], "message": ..., "mode": "replaced"} when the
// message still waited in the inbox, "edited" when only its text could be corrected. 409 when it
// no longer waits and the text is blank; the statuses of the attachments and of the plain edit.
core::Task<api::ApiResult<std::string>> edit_while_busy(const api::AppState& state, const orgs::Viewer& viewer,
                                                        const Uuid& agent, const Uuid& message,
                                                        const PostMessage& resend,
                                                        const access::AdmittedAgent* admitted);

}  // namespace nubo::routes::world
