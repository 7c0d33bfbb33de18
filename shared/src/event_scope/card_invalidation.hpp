#pragma once
// What a viewer may learn from a quest card event: the audience scopes that quest cards carry,
// and the reduced form of a card whose details the viewer may not see.
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

namespace nubo::event_scope {

// An audience scope ({"audience_org": true} or {"audience": [...]}, with an optional
// "audience_exclude" that always wins) admits the viewer.
bool scope_allows(const events::Json& scope, const Uuid& viewer);

// A changed quest card loses its agent and acting person for everybody. A deleted one is
// reduced to {"task_id", "quiet": true} unless the viewer may see the deleted quest's details
// (or is an admin and the agent is not hidden from them). Every other event is returned as it is.
events::WorldEvent card_invalidation_for_viewer(events::WorldEvent event, const Uuid& viewer, bool hidden_agent,
                                               bool admin);

}  // namespace nubo::event_scope
