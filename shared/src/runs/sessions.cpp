#include "shared/src/runs/sessions.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::runs {

namespace {
constexpr std::string_view kAgentOfSession = "SELECT agent_id FROM agent_sessions WHERE id = $1";
}

Result<std::optional<Uuid>> agent_of_session_in(core::db::Session& s, const Uuid& session_id) {
    auto row = NUBO_TRY(s.query_opt(kAgentOfSession, session_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("agent_id");
}

}  // namespace nubo::runs
