#pragma once
// The quick chat that follows a thread of an agent's main conversation: at most one open quick
// session per thread, found by the thread's root message.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runs/sessions.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::quick {

// The agent's quick session, not archived, whose asked_by names the root as its thread_root.
Result<std::optional<runs::AgentSession>> quick_thread_session_in(core::db::Session& s, const Uuid& agent,
                                                                  const Uuid& root);

}  // namespace nubo::quick
