#pragma once
// A quest room's page as the apps get it: the quest's sessions and runs, its events and
// messages, who is in the room, how it asks, and the decisions made so far. The quest room route
// fills it; here is its one JSON form.
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/quests/decision_summary.hpp"
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nubo::rooms {

struct QuestRoom {
    Uuid task_id{};
    std::vector<runs::SessionBrief> sessions{};
    std::vector<runs::SessionRunView> runs{};
    std::vector<events::WorldEvent> events{};
    std::vector<messages::AgentMessage> messages{};
    std::vector<messages::AgentMessage> needs_you_messages{};
    std::int64_t cursor = 0;
    std::vector<RoomMember> members{};
    std::optional<RoomAskingView> asking{};
    quests::DecisionSummary decisions{};

    // Keys in field order.
    void write_json(core::json::ObjectWriter& w) const;
};

}  // namespace nubo::rooms
