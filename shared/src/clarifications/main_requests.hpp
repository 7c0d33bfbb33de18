#pragma once
// Clarification requests of an agent's main conversation, the "waiting" state they put the agent
// in, and the one clarification of a quest that an owner's answer is currently meant for.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::clarifications {

inline constexpr std::string_view kWaitingForAnswers = "Waiting for answers";

// What a main-chat request is recorded with.
struct MainClarification {
    Uuid agent_id{};
    std::string agent_name{};
    std::vector<std::string> choices{};
    messages::NewMessage message{};  // its meta holds "clarify_request"
    std::optional<Uuid> reply_to{};
    // What the events belong to; without a quest, the request's context quest.
    std::optional<Uuid> task_id{};
    std::optional<Uuid> session_id{};
    std::optional<Uuid> run_id{};
};

// Writes the request, its "message.created" and "attention.requested", and puts the agent in
// "waiting" (with "agent.status" when that changed), in the caller's transaction.
Result<messages::AgentMessage> insert_main_clarification_in(core::db::Session& s, const MainClarification& request);

// One agent back to "idle" (with its "agent.status") when it waits and nothing it asked is open
// any more: no clarifying session, no uncleared "ask" notification. True when it changed.
Result<bool> clear_agent_waiting_in(core::db::Session& s, const Uuid& agent);

// clear_agent_waiting_in for each agent in order, each in a transaction of its own so that a
// change never commits without its event. The first error ends the loop; earlier agents keep
// their change.
core::Task<Result<void>> clear_clarification_waiting(const world::WorldStore& store, std::vector<Uuid> agents);

// The open card (preferred) or request of the quest that the owner's answer is meant for.
Result<std::optional<messages::AgentMessage>> quest_clarification_with_in(core::db::Session& s, const Uuid& quest,
                                                                          const Uuid& agent, const Uuid& owner);

}  // namespace nubo::clarifications
