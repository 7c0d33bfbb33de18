#pragma once
// Reading an agent's main conversation: a page of its top-level messages (GET
// /world/agents/{id}/messages) and the thread under one message (GET
// .../messages/{message_id}/replies). The owner reads the owner's conversation, anyone else only
// their own thread with the agent. Every refusal is a bare status.
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/runtime.hpp"
#include "shared/src/orgs/viewer.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// A thread shows its top message and at most this many of its newest replies.
inline constexpr std::int64_t kThreadReplies = 500;

// 200 with the page, oldest first.
core::Task<api::ApiResult<>> list_messages(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> agent,
                                           Query<MessagePage> page);

// 200 with the thread's top message and its replies, oldest first; 404 when the message is not
// in the caller's thread with the agent.
core::Task<api::ApiResult<>> list_replies(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                          Path<Uuid, Uuid> ids);

}  // namespace nubo::routes::world
