#pragma once
// The quest room that a quest talks in and how questions are asked there: a part of a crew quest
// shares its parent's room; any other quest is its own room.
#include "core/db/session.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/asking.hpp"

#include <cstdint>
#include <optional>

namespace nubo::quests {

struct RoomAsking {
    bool crew = false;              // the room runs as a crew: its parts share it
    std::int16_t crew_size = 3;     // parts open at once
    Uuid room_id{};                 // the parent for a crew part, else the quest itself
    Uuid quest_id{};                // the quest asked about
    std::optional<Uuid> lead;       // the room quest's assigned agent
    Asking mode = Asking::off;      // how the quest asked about asks
    bool operator==(const RoomAsking&) const = default;
};

// The first of the quest's own setting and the fallback that parses; off when neither does.
Asking resolve_asking(const std::optional<std::string>& setting, std::string_view fallback);

// None for a quest that does not exist.
Result<std::optional<RoomAsking>> room_asking_in(core::db::Session& s, const Uuid& quest);
// The quest whose room the quest talks in; a quest that does not exist is a room of its own.
Result<Uuid> room_of_in(core::db::Session& s, const Uuid& quest);

}  // namespace nubo::quests
