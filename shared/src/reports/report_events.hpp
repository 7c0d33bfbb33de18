#pragma once
// The members of a report and the event that announces a change to it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/events/event_actor.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::canvas {
struct Activity;
}

namespace nubo::reports {

struct Report;

// The user ids of the report's members, earliest added first (ties by user id).
Result<std::vector<Uuid>> report_member_ids_in(core::db::Session& s, const Uuid& report_id);

// The event of a report change: an agent author becomes its agent, a person its acting user; the
// payload describes the report, carries the members, and the canvas activity when there is one.
events::NewEvent report_event_value(std::string_view type, const Report& report, const events::EventActor& author,
                                   bool quiet, const std::optional<canvas::Activity>& activity, bool canvas_change,
                                   const std::vector<Uuid>& members);

}  // namespace nubo::reports
