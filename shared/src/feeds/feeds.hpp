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
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::feeds {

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

// The oldest `limit` events of the organisation after `after`.
Result<std::vector<events::WorldEvent>> events_after_in(core::db::Session& s, std::int64_t after, std::int64_t limit,
                                                        const Uuid& org_id);
// The private agents of other people in the organisation; none for an admin.
Result<std::vector<Uuid>> hidden_agents_in(core::db::Session& s, const Uuid& viewer, bool admin, const Uuid& org_id);
// Of the quest parts, those the viewer may see (rooms::task_access_sql): all for an admin, their
// own quests and quests of their agents, and quests of public agents from role write up.
Result<std::set<Uuid>> visible_parts_in(core::db::Session& s, const std::vector<Uuid>& parts, const Uuid& viewer,
                                        bool admin, bool sees_public, const Uuid& org_id);

}  // namespace nubo::feeds
