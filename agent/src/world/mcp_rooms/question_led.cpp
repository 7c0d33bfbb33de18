// Whether the call comes from a side conversation that a helper's quest question opened.
#include "agent/src/world/mcp/server.hpp"

#include "core/db/session.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::mcp {

Result<bool> Server::question_led_in(core::db::Session& s) const {
    if (!aside_ || !aside_session_) return false;
    auto found = NUBO_TRY(runs::get_session_in(s, *aside_session_));
    if (!found || !found->asked_by || !found->asked_by->is_object()) return false;
    auto kind = found->asked_by->find("kind");
    return kind != found->asked_by->end() && *kind == "question";
}

}  // namespace nubo::mcp
