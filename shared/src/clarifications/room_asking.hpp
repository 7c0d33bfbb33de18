#pragma once
// A person's words in a quest room: a question put to each agent the post addresses, or, when it
// addresses none, a chat message of the room.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/room_asking.hpp"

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

inline constexpr std::string_view kAgentNotInRoom = "That agent is not available in this room";

// A person's question to an agent of the room.
struct PersonQuestion {
    std::string asker{};  // the person's display name
    std::string question{};
    std::string about{};
    std::string assumption{};
    orgs::Viewer person{};
    quests::RoomAsking room{};
    agents::WorldAgent agent{};
    std::optional<Uuid> post_id{};
};
// Writes the open question into the agent's conversation with its "session.asked"; a paused agent
// does not answer, and the question is settled at once on the asker's assumption. The id of the
// question, or the refusal sentence.
core::Task<Result<Uuid>> ask_question(const world::WorldStore& store, PersonQuestion request);

struct RoomPost {
    std::optional<Uuid> message{};
    std::vector<Uuid> asked{};
};
// With targets, one question to each (one post id for all), in order; the first refusal ends the
// post. Without, a room-only chat message of the room's lead with its quiet "message.created".
core::Task<Result<RoomPost>> post_room_message(const world::WorldStore& store, orgs::Viewer viewer,
                                               quests::RoomAsking room, std::string author, std::string body,
                                               std::vector<agents::WorldAgent> targets);

}  // namespace nubo::clarifications
