#include "shared/src/quick/thread_sessions.hpp"

#include "core/db/session.hpp"

namespace nubo::quick {

namespace {

constexpr std::string_view kThreadSession =
    "SELECT * FROM agent_sessions WHERE agent_id = $1 AND role = 'quick' AND status <> 'archived'"
    " AND asked_by ? 'thread_root' AND asked_by->>'thread_root' = $2 LIMIT 1";

}  // namespace

Result<std::optional<runs::AgentSession>> quick_thread_session_in(core::db::Session& s, const Uuid& agent,
                                                                  const Uuid& root) {
    auto row = NUBO_TRY(s.query_opt(kThreadSession, agent, core::to_string(root)));
    if (!row) return std::optional<runs::AgentSession>{};
    return std::optional<runs::AgentSession>(runs::AgentSession::from_row(*row));
}

}  // namespace nubo::quick
