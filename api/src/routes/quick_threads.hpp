#pragma once
// Quick chats that follow threads of an agent's main conversation: a thread reply offered to the
// thread's quick chat, and the replies of its runs that never became messages.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace nubo::api {
struct AppState;
}
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::routes::quick {

// The thread's quick chat takes the reply (the answer to give, 201 and its body), refuses it (a
// bare status), or declines it (none): the message then goes on in the main chat.
core::Task<api::ApiResult<std::optional<core::http::Response>>> reply_in_thread(
    const std::string& text, const nlohmann::json& attachments, const std::optional<nlohmann::json>& quote,
    bool spoken, const api::AppState& state, const orgs::Viewer& viewer, const agents::WorldAgent& agent,
    const Uuid& root);

// Records the replies of the quick session's finished runs that never became messages. Logs its
// failures; never fails its caller.
core::Task<void> deliver_lost_replies(const api::AppState& state, const Uuid& session);

}  // namespace nubo::routes::quick
