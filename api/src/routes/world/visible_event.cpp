#include "api/src/routes/world/visible_event.hpp"

#include "core/http/extract.hpp"
#include "core/json/error.hpp"
#include "shared/src/event_scope/event_scope.hpp"
#include "shared/src/event_scope/world_hidden.hpp"
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/shell/shell.hpp"
#include "shared/src/slack/slack_events.hpp"

#include <algorithm>
#include <string_view>

namespace nubo::routes::world {

Result<EventsQuery> EventsQuery::from_query(const core::http::QueryParams& query) {
    for (std::string_view key : {"after", "agent_id", "limit"})
        if (query.get_all(key).size() > 1) return fail(core::json::duplicate_field(key));
    EventsQuery out;
    out.after = NUBO_TRY(query.get_as<std::int64_t>("after"));
    out.agent_id = NUBO_TRY(query.get_as<Uuid>("agent_id"));
    out.limit = NUBO_TRY(query.get_as<std::int64_t>("limit"));
    return out;
}

std::optional<events::WorldEvent> visible_event(events::WorldEvent event, const EventScope& scope) {
    auto room = rooms::scoped_room(event.payload);
    auto part = rooms::scoped_part(event);
    const auto& hidden = scope.hidden_agents;
    bool hidden_agent = event.agent_id && std::find(hidden.begin(), hidden.end(), *event.agent_id) != hidden.end() &&
                        !event_scope::board_member(event, scope.user);
    bool card = (event.type == "task.changed" || event.type == "task.deleted") && event.quest_scope;
    bool passes = !hidden_agent || room || (card && event_scope::quest_scope_allows(event, scope.user));
    bool in_room = false;
    if (!passes) {
        if (!event_scope::creator_can_refresh(event, scope.user)) return std::nullopt;
    } else if (room) {
        if (!scope.open_rooms.contains(*room)) return std::nullopt;
        in_room = true;
    }
    if (part && !scope.open_parts.contains(*part)) return std::nullopt;
    if (slack::hidden_from(event, scope.user) || nubo::hidden_from(event, scope.user)) return std::nullopt;
    if (shell::hidden_from(event.type, event.payload, event.agent_id, scope.own_agents)) return std::nullopt;
    if (!in_room && event_scope::private_from_admin(event, scope.user, scope.own_agents, scope.admin))
        return std::nullopt;
    if (event.in_channel(scope.hidden_channels)) return std::nullopt;
    return event_scope::card_invalidation_for_viewer(std::move(event), scope.user, hidden_agent, scope.admin);
}

}  // namespace nubo::routes::world
