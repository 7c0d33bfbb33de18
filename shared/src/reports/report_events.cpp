#include "shared/src/reports/report_events.hpp"

#include "core/db/session.hpp"
#include "shared/src/canvas/activity.hpp"
#include "shared/src/reports/report.hpp"

namespace nubo::reports {

using events::Json;

namespace {

constexpr std::string_view kMemberIds =
    "SELECT user_id FROM world_report_members WHERE report_id = $1 ORDER BY created_at, user_id";

Json id_or_null(const std::optional<Uuid>& id) { return id ? Json(core::to_string(*id)) : Json(nullptr); }

}  // namespace

Result<std::vector<Uuid>> report_member_ids_in(core::db::Session& s, const Uuid& report_id) {
    std::vector<Uuid> ids;
    for (const auto& row : NUBO_TRY(s.query(kMemberIds, report_id))) ids.push_back(row.get<Uuid>("user_id"));
    return ids;
}

events::NewEvent report_event_value(std::string_view type, const Report& report, const events::EventActor& author,
                                   bool quiet, const std::optional<canvas::Activity>& activity, bool canvas_change,
                                   const std::vector<Uuid>& members) {
    Json member_ids = Json::array();
    for (const auto& id : members) member_ids.push_back(core::to_string(id));
    Json payload = {
        {"report_id", core::to_string(report.id)},
        {"org_id", id_or_null(report.org_id)},
        {"title", report.title},
        {"folder", report.folder},
        {"owner_user_id", core::to_string(report.owner_user_id)},
        {"visibility", report.visibility},
        {"revision", report.revision},
        {"report_kind", report.kind},
        {"author_agent_id", id_or_null(author.agent_id())},
        {"quiet", quiet},
        {"members", std::move(member_ids)},
    };
    if (activity) payload["activity"] = activity->to_json();
    if (canvas_change) payload["canvas_change"] = true;
    auto event = events::NewEvent::make(type).with_payload(std::move(payload));
    event.task_id = report.task_id;
    author.stamp(event);
    return event;
}

}  // namespace nubo::reports
