#include "agent/src/world/quests/open_sessions.hpp"

#include "core/db/session.hpp"

namespace nubo::quests {

namespace {

constexpr std::string_view kAssignee = "SELECT assigned_agent_id FROM agent_tasks WHERE id = $1";

}  // namespace

bool assigned_elsewhere_in(core::db::Session& s, const Uuid& quest, const Uuid& agent) {
    auto row = s.query_opt(kAssignee, quest);
    if (!row || !*row) return false;
    auto assignee = (*row)->try_get<std::optional<Uuid>>("assigned_agent_id");
    return assignee && *assignee && **assignee != agent;
}

}  // namespace nubo::quests
