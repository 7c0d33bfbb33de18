#pragma once
// Reading the event log back: the latest events, an agent's feed with type filters, and the feed
// that an agent's tools show it, kept to what the person it works for may see. Every list is
// oldest first.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::feeds {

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

// The newest `limit` events, of the agent when one is given.
Result<std::vector<events::WorldEvent>> recent_events_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                         std::int64_t limit);
// The same kept to one organisation when one is given.
Result<std::vector<events::WorldEvent>> recent_events_of_org_in(core::db::Session& s,
                                                                const std::optional<Uuid>& agent_id,
                                                                std::int64_t limit, const std::optional<Uuid>& org_id);
// The newest `limit` events of the types named (event_type_patterns; none names every type, then
// without quiet ones), of the agent and organisation when given.
Result<std::vector<events::WorldEvent>> agent_feed_in(core::db::Session& s, const std::vector<std::string>& types,
                                                      const std::optional<Uuid>& agent_id,
                                                      const std::optional<Uuid>& org_id, std::int64_t limit);
// The feed of an agent's tools: what the asking agent, and the person it works for (`viewer`, with
// `own_agents` counting as theirs), may see of the organisation's events.
Result<std::vector<events::WorldEvent>> mcp_agent_feed_in(core::db::Session& s, const std::vector<std::string>& types,
                                                          const Uuid& org_id, const Uuid& agent_id,
                                                          const std::optional<Uuid>& viewer,
                                                          const std::vector<Uuid>& own_agents, std::int64_t limit);

}  // namespace nubo::feeds
