#pragma once
// Reading the event log back: the latest events, an agent's feed with type filters, and the feed
// that an agent's tools show it, kept to what the person it works for may see. The reads are
// WorldStore methods (store.hpp); this header names the fixed type lists they apply.
#include <array>
#include <string_view>

namespace nubo::world {

// Types every member of an organisation may see, as LIKE patterns (a family ends in "%").
inline constexpr std::array<std::string_view, 29> kPublicEventTypes = {
    "agent.created", "agent.updated",     "agent.status",       "agent.progress", "agent.typing",
    "agent.seen",    "agent.paused",      "agent.resumed",      "agent.removed",  "agent.transferred",
    "agent.main_changed", "message.%",    "messages.rewound",   "channel.%",      "run.started",
    "run.steered",   "run.activity",      "run.completed",      "task.%",         "review.finished",
    "milestones.updated", "skill.updated", "item.%",            "timer.done",     "region.%",
    "report.%",      "presence.%",        "shell.%",            "slack.%",
};

// Families that belong to their owner unless the event says they are public.
inline constexpr std::array<std::string_view, 10> kPrivateEventFamilies = {
    "region.%", "npc.%", "challenge.%", "adventure.%", "academy.%",
    "music.%",  "report.%", "presence.%", "team.%",     "tabs.%",
};

}  // namespace nubo::world
