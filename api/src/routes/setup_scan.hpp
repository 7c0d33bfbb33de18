#pragma once
// The person's answers to the setup-scan cards their agent posted in the main chat: the request
// card starts the scan on their Mac (or is declined), and the suggestions card can be declined.
// Each card acts on its first answer only.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/answering.hpp"

#include <string>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::setup_scan {

// After the answer is stored. 403 when the caller does not own the agent; what the agent says is
// posted as its own message.
core::Task<api::ApiResult<void>> answer(const api::AppState& state, const Uuid& user, const Uuid& agent,
                                        const Uuid& card, const std::string& text, messages::SetupCard kind);

}  // namespace nubo::routes::setup_scan
