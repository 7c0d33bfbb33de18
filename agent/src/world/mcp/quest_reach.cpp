// Which quest an agent's reference names, and whether the agent may act on it.
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/quests/find_task.hpp"
#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

Result<quests::TaskRef> Server::reachable_quest_in(core::db::Session& s, std::string_view reference,
                                                   std::string_view verb) const {
    auto found = quests::find_task_in(s, reference, verb, agent.org_id);
    if (!found) return fail(std::move(found.error()));
    if (found->assigned_agent_id == agent.id) return std::move(*found);
    if (!can("oversee")) return fail("that quest is not yours; other agents' quests also need the oversee power");
    auto refused = [&] {
        return fail(fmt::format("you can only {} quests of agents that work for the same person as you", verb));
    };
    if (!agent.owner_user_id) return refused();
    if (!found->assigned_agent_id) {
        if (found->user_id == *agent.owner_user_id) return std::move(*found);
        return refused();
    }
    auto assignee = NUBO_TRY(agents::get_agent_in(s, *found->assigned_agent_id));
    if (assignee && assignee->owner_user_id == agent.owner_user_id) return std::move(*found);
    return refused();
}

}  // namespace nubo::mcp
