#include "shared/src/event_builders/builders.hpp"

#include "core/db/session.hpp"
#include "shared/src/canvas/activity.hpp"
#include "shared/src/items/world_item.hpp"
#include "shared/src/music/track.hpp"
#include "shared/src/regions/region.hpp"
#include "shared/src/reports/report.hpp"
#include "shared/src/reports/report_events.hpp"
#include "shared/src/todos/todo.hpp"
#include "shared/src/events/emit.hpp"

#include <algorithm>

namespace nubo::event_builders {

using events::NewEvent;
using events::EventActor;
using events::Json;

using core::db::Session;

namespace {

constexpr std::string_view kUserName = "SELECT name FROM users WHERE id = $1";
// A region that is gone counts as not public.
constexpr std::string_view kRegionNotPublic = "SELECT visibility <> 'public' FROM world_regions WHERE id = $1";

Json id_or_null(const std::optional<Uuid>& id) { return id ? Json(core::to_string(*id)) : Json(nullptr); }

// Town objects are private when their region (or a portal's target) is; every other kind of item
// belongs to its owner alone.
Result<bool> item_private(Session& s, const items::WorldItem& item) {
    constexpr std::array<std::string_view, 5> kTownKinds = {"npc", "portal", "critter", "building", "decoration"};
    if (std::ranges::find(kTownKinds, item.kind) == kTownKinds.end()) return true;
    auto region = item.region_id;
    if (!region && item.data.is_object()) {
        auto to = item.data.find("to_region");
        if (to != item.data.end() && to->is_string()) region = core::parse_uuid(to->get_ref<const std::string&>());
    }
    if (!region) return false;
    auto row = NUBO_TRY(s.query_opt(kRegionNotPublic, *region));
    if (!row) return true;
    return row->get<bool>(0);
}

std::string music_actions_sentence() {
    std::string out = "action must be one of ";
    for (std::size_t i = 0; i < kMusicActions.size(); ++i) {
        if (i) out += ", ";
        out += kMusicActions[i];
    }
    return out;
}

}  // namespace

Result<void> todo_event_in(Session& s, std::string_view type, const todos::Todo& todo,
                           const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user,
                           const std::optional<Uuid>& notify_agent) {
    std::optional<std::string> by_name;
    if (by_user) {
        auto row = NUBO_TRY(s.query_opt(kUserName, *by_user));
        if (row) by_name = row->get<std::optional<std::string>>("name");
    }
    auto event = NewEvent::make(type);
    event.actor_user_id = by_user;
    event = std::move(event).with_payload({
        {"todo_id", core::to_string(todo.id)},
        {"text", todo.text},
        {"owner_user_id", core::to_string(todo.owner_user_id)},
        {"added_by_agent", id_or_null(todo.added_by_agent)},
        {"by_agent", id_or_null(by_agent)},
        {"by", by_name ? Json(*by_name) : Json(nullptr)},
        {"status", todo.status},
        {"source", todo.source.value_or(Json(nullptr))},
        {"age", todo.age(core::now())},
    });
    event.agent_id = todo.added_by_agent;
    std::optional<events::InboxRequest> inbox;
    if (notify_agent) inbox = events::InboxRequest{*notify_agent, std::string(type)};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return {};
}

Result<void> region_event_in(Session& s, std::string_view type, const regions::Region& region,
                             const std::optional<Uuid>& agent_id) {
    auto event = NewEvent::make(type).with_payload({
        {"region_id", core::to_string(region.id)},
        {"name", region.name},
        {"slug", region.slug},
        {"theme", region.theme},
        {"visibility", region.visibility},
        {"owner_user_id", core::to_string(region.owner_user_id)},
    });
    event.agent_id = agent_id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> item_event_in(Session& s, std::string_view type, const items::WorldItem& item) {
    const bool hidden = NUBO_TRY(item_private(s, item));
    auto event = NewEvent::make(type).with_payload({
        {"item_id", core::to_string(item.id)},
        {"org_id", id_or_null(item.org_id)},
        {"kind", item.kind},
        {"name", item.name},
        {"owner_user_id", id_or_null(item.owner_user_id)},
        {"region_id", id_or_null(item.region_id)},
        {"private", hidden},
    });
    event.agent_id = item.created_by_agent;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> music_event_in(Session& s, const Uuid& owner_user_id, std::string_view action,
                            const std::vector<music::Track>& tracks, const std::optional<Uuid>& agent_id) {
    if (std::ranges::find(kMusicActions, action) == kMusicActions.end()) return fail(music_actions_sentence());
    Json played = Json::array();
    for (std::size_t i = 0; i < tracks.size() && i < kMaxPlayedTracks; ++i) played.push_back(tracks[i].to_json());
    auto event = NewEvent::make("music.play").with_payload({
        {"owner_user_id", core::to_string(owner_user_id)},
        {"action", action},
        {"tracks", std::move(played)},
        {"quiet", true},
    });
    event.agent_id = agent_id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> announce_practice_in(Session& s, const reports::Report& report, const EventActor& actor) {
    auto event = NewEvent::make("practice.updated").with_payload({
        {"report_id", core::to_string(report.id)},
        {"org_id", id_or_null(report.org_id)},
        {"owner_user_id", core::to_string(report.owner_user_id)},
        {"title", report.title},
        {"practice", report.practice.value_or(Json(nullptr))},
        {"quiet", true},
    });
    actor.stamp(event);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> report_event_in(Session& s, std::string_view type, const reports::Report& report,
                             const EventActor& actor, bool quiet) {
    return report_event_with_in(s, type, report, actor, quiet, std::nullopt, false);
}

Result<void> report_event_with_in(Session& s, std::string_view type, const reports::Report& report,
                                  const EventActor& actor, bool quiet, const std::optional<canvas::Activity>& activity,
                                  bool canvas_change) {
    auto members = NUBO_TRY(reports::report_member_ids_in(s, report.id));
    auto event = reports::report_event_value(type, report, actor, quiet, activity, canvas_change, members);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace nubo::event_builders
