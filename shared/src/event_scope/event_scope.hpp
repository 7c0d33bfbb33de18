#pragma once
// What one viewer may see of the event log: the pure rules over an event row and the facts the
// caller gathered about the viewer (their role, their own agents), and the reduced form of a quest
// card whose details the viewer may not see. Nothing here touches the database.
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/orgs/role.hpp"

#include <array>
#include <set>
#include <string_view>

namespace nubo::event_scope {

// The types every member of the organisation sees; an entry ending in "." names a family.
inline constexpr std::array<std::string_view, 29> kOrgVisibleTypes = {
    "agent.created",  "agent.updated",     "agent.status",     "agent.progress", "agent.typing",
    "agent.seen",     "agent.paused",      "agent.resumed",    "agent.removed",  "agent.transferred",
    "agent.main_changed", "message.",      "messages.rewound", "channel.",       "run.started",
    "run.steered",    "run.activity",      "run.completed",    "task.",          "review.finished",
    "milestones.updated", "skill.updated", "item.",            "timer.done",     "region.",
    "report.",        "presence.",         "shell.",           "slack.",
};

// The type is one every member of the organisation may see.
bool org_visible(std::string_view type);
// The payload's "audience" names the viewer.
bool addressed_to(const events::WorldEvent& event, const Uuid& viewer);
// A report, canvas or presence event whose board the viewer is on (a shared report: its audience).
bool board_member(const events::WorldEvent& event, const Uuid& viewer);

// An audience scope ({"audience_org": true} or {"audience": [...]}, with an optional
// "audience_exclude" that always wins) admits the viewer.
bool scope_allows(const events::Json& scope, const Uuid& viewer);

// The event must be hidden from the viewer, whose organisation role is `role` and whose agents
// are `own_agents`.
bool private_from(const events::WorldEvent& event, const Uuid& viewer, orgs::Role role, const std::set<Uuid>& own_agents);
// The same for a caller that knows only whether the viewer administers the organisation; an
// admin sees quest cards unless the quest was open to its former audience only.
bool private_from_admin(const events::WorldEvent& event, const Uuid& viewer, const std::set<Uuid>& own_agents,
                        bool admin);
// The event's quest scope lets the viewer follow the quest's progress.
bool quest_scope_allows(const events::WorldEvent& event, const Uuid& viewer);
// A quest deletion that the viewer, who created the quest, must hear of to drop its card.
bool creator_can_refresh(const events::WorldEvent& event, const Uuid& viewer);

// A changed quest card loses its agent and acting person for everybody. A deleted one is
// reduced to {"task_id", "quiet": true} unless the viewer may see the deleted quest's details
// (or is an admin and the agent is not hidden from them). Every other event is returned as it is.
events::WorldEvent card_invalidation_for_viewer(events::WorldEvent event, const Uuid& viewer, bool hidden_agent,
                                               bool admin);

}  // namespace nubo::event_scope
