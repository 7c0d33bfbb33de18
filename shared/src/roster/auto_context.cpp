#include "shared/src/roster/auto_context.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"

namespace nubo::roster {

namespace {

constexpr std::string_view kTarget = "nubo_shared::roster";

constexpr std::string_view kRead =
    "SELECT auto_context_tokens, auto_context_action FROM agent_profiles WHERE id = $1";

}  // namespace

Result<context::AutoContext> auto_context_in(core::db::Session& s, const Uuid& agent) {
    context::AutoContext out;
    auto row = NUBO_TRY(s.query_opt(kRead, agent));
    if (!row) return out;
    if (auto tokens = row->get_opt<std::int32_t>("auto_context_tokens")) out.tokens = *tokens;
    if (row->get<std::string>("auto_context_action") == "reset") out.action = context::AutoAction::reset;
    return out;
}

void log_auto_cleanup(const Uuid& agent, std::int64_t limit, std::int64_t used, context::AutoAction action,
                      const std::optional<std::string>& fallback) {
    core::log::info(kTarget, "Queued automatic context cleanup",
                    {{"agent", core::to_string(agent)},
                     {"limit", limit},
                     {"used", used},
                     {"action", context::as_str(action)},
                     {"fallback", fallback.value_or("")}});
}

}  // namespace nubo::roster
