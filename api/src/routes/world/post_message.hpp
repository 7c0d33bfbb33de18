#pragma once
// Posting a message to an agent: POST /world/agents/{id}/messages. The message is a shell
// command when it begins with "!", otherwise it is stored with its event and the agent's inbox
// item. Every refusal is a bare status.
#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

namespace nubo::api {
struct AppState;
}
namespace nubo::access {
struct AdmittedAgent;
}

namespace nubo::routes::world {

// 201 with the stored message (for a shell command, the person's "!" message), or a bare status.
// Also the body that other callers of the same posting run with a request of their own; the
// agent is read unless the guard already admitted the request to it.
core::Task<api::ApiResult<>> post_message_as(const api::AppState& state, const orgs::Viewer& viewer,
                                             const Uuid& agent_id, const PostMessage& request,
                                             const access::AdmittedAgent* admitted = nullptr);

core::Task<api::ApiResult<>> post_message(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                          Path<Uuid> agent_id, Json<PostMessage> body);

}  // namespace nubo::routes::world
