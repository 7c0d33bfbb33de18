#pragma once
// The world map's own rule: places, reports, presence, games and lessons of another person stay
// theirs unless they made them public.
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

namespace nubo {

// Hidden from `viewer`: another person's "region." and "report." events and presence unless
// public, "npc.", "challenge.", "adventure.", "academy.", "music.", "team." and "tabs." events,
// and private "item." events. Never the viewer's own, a team event addressed to them, or a board
// they are on.
bool hidden_from(const events::WorldEvent& event, const Uuid& viewer);

}  // namespace nubo
