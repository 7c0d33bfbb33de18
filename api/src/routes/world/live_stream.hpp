#pragma once
// GET /world/stream: the organisation's event log followed live over server-sent events, from the
// client's cursor, with the unstored live signals in between.
#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/world/visible_event.hpp"
#include "core/http/extract.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// The cursor a reconnecting browser names in last-event-id: visible ASCII and tabs only, then a
// signed decimal that fits 64 bits once trimmed; anything else is no cursor.
std::optional<std::int64_t> event_id_cursor(std::string_view header);

// The data line of a stored event's frame, with "replayed": true at or below the replay head.
std::optional<std::string> wire_event(const events::WorldEvent& event, const std::optional<std::int64_t>& replay_head);

core::Task<api::ApiResult<>> stream(const api::AppState& state, core::http::Ext<auth::UserId> user,
                                    core::http::Ext<orgs::Viewer> viewer, core::http::Query<EventsQuery> query,
                                    const core::http::Headers& headers);

}  // namespace nubo::routes::world
