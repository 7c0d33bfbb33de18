#pragma once
// What one viewer receives of the event log, shared by the event feed and the live stream: their
// query record, and the one rule that decides whether (and in which form) a viewer sees an event.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace nubo::core::http {
class QueryParams;
}

namespace nubo::routes::world {

// The cursor query of the feed and the stream.
struct EventsQuery {
    std::optional<std::int64_t> after{};
    std::optional<Uuid> agent_id{};
    std::optional<std::int64_t> limit{};

    static Result<EventsQuery> from_query(const core::http::QueryParams& query);
};

// What the caller gathered about the viewer before filtering a window of events.
struct EventScope {
    Uuid user{};
    std::vector<Uuid> hidden_agents{};  // private agents of other people
    std::set<Uuid> own_agents{};
    bool admin = false;
    std::set<Uuid> hidden_channels{};
    std::set<Uuid> open_rooms{};
    std::set<Uuid> open_parts{};
};

// The event as this viewer may see it (possibly reduced), or none when it is hidden.
std::optional<events::WorldEvent> visible_event(events::WorldEvent event, const EventScope& scope);

}  // namespace nubo::routes::world
