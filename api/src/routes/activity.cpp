// Sessions, runs, uploads, the bell and the event feed; paths relative to "/api". A route
// without its handler yet is bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/activity.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world/visible_event.hpp"
#include "api/src/state.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/feeds/feeds.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/open_rooms.hpp"
#include "shared/src/rooms/rooms.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nubo::routes::activity {

namespace {

using api::ApiResult;
using world::EventsQuery;
using world::internal;

// The feed reads this many rows unless asked, and never more than kMaxEvents.
constexpr std::int64_t kDefaultEvents = 100;
constexpr std::int64_t kMaxEvents = 500;

// GET /world/events: a window of the organisation's log, newest or after a cursor, kept to what
// the viewer may see. Every fact the rules need is read once per window, whatever its size.
core::Task<ApiResult<>> list_events(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                    Query<EventsQuery> query) {
    auto limit = std::clamp(query->limit.value_or(kDefaultEvents), std::int64_t{1}, kMaxEvents);
    auto org = viewer->org_id.value_or(Uuid{});
    bool admin = viewer->role == orgs::Role::admin;
    Result<std::vector<events::WorldEvent>> window;
    if (query->after) {
        window = co_await state.store.transact(feeds::events_after_in, *query->after, limit, org);
    } else {
        std::optional<Uuid> in_org = org;
        window = co_await state.store.transact(feeds::recent_events_of_org_in, query->agent_id, limit, in_org);
    }
    if (!window) co_return std::unexpected(internal(window.error()));

    world::EventScope scope{.user = user->id, .admin = admin};
    auto hidden = co_await state.store.transact(feeds::hidden_agents_in, user->id, admin, org);
    if (!hidden) co_return std::unexpected(internal(hidden.error()));
    scope.hidden_agents = std::move(*hidden);
    auto own = co_await state.store.transact(agents::owned_agent_ids_in, user->id);
    if (!own) co_return std::unexpected(internal(own.error()));
    scope.own_agents = std::move(*own);
    std::optional<Uuid> reader = user->id, no_agent;
    auto channels = co_await state.store.transact(nubo::channels::hidden_channels_among_in, *window, reader, no_agent);
    if (!channels) co_return std::unexpected(internal(channels.error()));
    scope.hidden_channels = std::move(*channels);

    std::vector<Uuid> room_ids, part_ids;
    for (const auto& e : *window) {
        if (auto room = rooms::scoped_room(e.payload)) room_ids.push_back(*room);
        if (auto part = rooms::scoped_part(e)) part_ids.push_back(*part);
    }
    auto rooms = co_await state.store.transact(quests::open_rooms_in, room_ids, *viewer);
    if (!rooms) co_return std::unexpected(internal(rooms.error()));
    scope.open_rooms = std::move(*rooms);
    auto parts = co_await state.store.transact(feeds::visible_parts_in, part_ids, user->id, admin,
                                               viewer->role >= orgs::Role::write, org);
    if (!parts) co_return std::unexpected(internal(parts.error()));
    scope.open_parts = std::move(*parts);

    std::string out = "[";
    for (auto& e : *window) {
        auto seen = world::visible_event(std::move(e), scope);
        if (!seen) continue;
        if (out.size() > 1) out += ',';
        out += seen->to_json();
    }
    co_return Response::json_text(out + "]");
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Path<Uuid>>>("/world/agents/{id}/sessions", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/agents/{id}/runs", state);
    r.get<not_built<Query<QueryParams>>>("/world/sessions", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/sessions/{id}/runs", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/sessions/{id}/messages", state);
    r.post<not_built<Path<Uuid>, Json<JsonObject>>>("/world/sessions/{id}/review", state);
    r.get<not_built<Path<Uuid>>>("/world/runs/{id}/text", state);
    r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/world/runs/{id}/events", state);
    r.post<not_built<Query<QueryParams>, Headers, Bytes>>("/world/uploads", state).body_limit(10 * kMiB + 4 * kKiB);
    r.get<not_built<Path<Uuid>, Method, Headers>>("/world/uploads/{id}", state);
    r.get<not_built<Query<QueryParams>>>("/world/notifications", state);
    r.get<not_built<Query<QueryParams>>>("/world/away", state);
    r.post<not_built<Json<JsonObject>>>("/world/notifications/seen", state);
    r.post<not_built<Json<JsonObject>>>("/world/notifications/clear", state);
    r.get<not_built<Query<QueryParams>>>("/world/search", state);
    r.get<not_built<Query<QueryParams>>>("/world/embeds/slack", state);
    r.get<list_events>("/world/events", state);
    r.get<not_built<Query<QueryParams>, Headers>>("/world/stream", state);
}

}  // namespace nubo::routes::activity
