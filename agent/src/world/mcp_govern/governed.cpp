// The agent a govern tool acts on, and the events it records about another agent.
#include "agent/src/world/mcp/calls.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"

namespace nubo::mcp {

Result<agents::WorldAgent> Server::governed_agent_in(core::db::Session& s, const json& arguments) const {
    if (auto named = arg_text(arguments, "agent")) return managed_agent_in(s, *named);
    return agent;
}

Result<void> Server::emit_by_owner_in(core::db::Session& s, const Uuid& agent_id, std::string_view type,
                                      json payload) const {
    auto event = events::NewEvent::make(type).with_payload(std::move(payload));
    event.agent_id = agent_id;
    event.actor_user_id = agent.owner_user_id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace nubo::mcp
