#include "shared/src/world/builders.hpp"

#include "core/db/pool.hpp"
#include "shared/src/canvas/activity.hpp"
#include "shared/src/items/world_item.hpp"
#include "shared/src/music/track.hpp"
#include "shared/src/regions/region.hpp"
#include "shared/src/reports/report.hpp"
#include "shared/src/reports/report_events.hpp"
#include "shared/src/todos/todo.hpp"
#include "shared/src/world/emit.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>

namespace nubo::world {

using events::NewEvent;
using events::EventActor;
using events::Json;

using core::db::Tx;

namespace {

constexpr std::string_view kUserName = "SELECT name FROM users WHERE id = $1";
// A region that is gone counts as not public.
constexpr std::string_view kRegionNotPublic = "SELECT visibility <> 'public' FROM world_regions WHERE id = $1";

Json id_or_null(const std::optional<Uuid>& id) { return id ? Json(core::to_string(*id)) : Json(nullptr); }

// Town objects are private when their region (or a portal's target) is; every other kind of item
// belongs to its owner alone.
Result<bool> item_private(Tx& tx, const items::WorldItem& item) {
    constexpr std::array<std::string_view, 5> kTownKinds = {"npc", "portal", "critter", "building", "decoration"};
    if (std::ranges::find(kTownKinds, item.kind) == kTownKinds.end()) return true;
    auto region = item.region_id;
    if (!region && item.data.is_object()) {
        auto to = item.data.find("to_region");
        if (to != item.data.end() && to->is_string()) region = core::parse_uuid(to->get_ref<const std::string&>());
    }
    if (!region) return false;
    auto row = NUBO_TRY(tx.query_opt(kRegionNotPublic, *region));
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

Result<void> todo_event_in(Tx& tx, std::string_view type, const todos::Todo& todo, const std::optional<Uuid>& by_agent,
                           const std::optional<Uuid>& by_user, const std::optional<Uuid>& notify_agent) {
    std::optional<std::string> by_name;
    if (by_user) {
        auto row = NUBO_TRY(tx.query_opt(kUserName, *by_user));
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
    std::optional<InboxRequest> inbox;
    if (notify_agent) inbox = InboxRequest{*notify_agent, std::string(type)};
    NUBO_TRY(emit_in(tx, event, inbox));
    return {};
}

core::Task<Result<void>> WorldStore::todo_event(std::string type, todos::Todo todo, std::optional<Uuid> by_agent,
                                                std::optional<Uuid> by_user, std::optional<Uuid> notify_agent) const {
    co_return co_await pool_.transact(
        [&](Tx& tx) { return todo_event_in(tx, type, todo, by_agent, by_user, notify_agent); });
}

core::Task<Result<void>> WorldStore::region_event(std::string type, regions::Region region,
                                                  std::optional<Uuid> agent_id) const {
    auto event = NewEvent::make(type).with_payload({
        {"region_id", core::to_string(region.id)},
        {"name", region.name},
        {"slug", region.slug},
        {"theme", region.theme},
        {"visibility", region.visibility},
        {"owner_user_id", core::to_string(region.owner_user_id)},
    });
    event.agent_id = agent_id;
    auto seq = co_await emit(std::move(event), std::nullopt);
    if (!seq) co_return std::unexpected(std::move(seq).error());
    co_return Result<void>{};
}

core::Task<Result<void>> WorldStore::item_event(std::string type, items::WorldItem item) const {
    co_return co_await pool_.transact([&](Tx& tx) -> Result<void> {
        const bool hidden = NUBO_TRY(item_private(tx, item));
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
        NUBO_TRY(emit_in(tx, event, std::nullopt));
        return {};
    });
}

core::Task<Result<void>> WorldStore::music_event(Uuid owner_user_id, std::string action,
                                                 std::vector<music::Track> tracks,
                                                 std::optional<Uuid> agent_id) const {
    if (std::ranges::find(kMusicActions, action) == kMusicActions.end()) co_return fail(music_actions_sentence());
    Json played = Json::array();
    for (std::size_t i = 0; i < tracks.size() && i < kMaxPlayedTracks; ++i) played.push_back(tracks[i].to_json());
    auto event = NewEvent::make("music.play").with_payload({
        {"owner_user_id", core::to_string(owner_user_id)},
        {"action", action},
        {"tracks", std::move(played)},
        {"quiet", true},
    });
    event.agent_id = agent_id;
    auto seq = co_await emit(std::move(event), std::nullopt);
    if (!seq) co_return std::unexpected(std::move(seq).error());
    co_return Result<void>{};
}

core::Task<Result<void>> WorldStore::announce_practice(reports::Report report, EventActor actor) const {
    auto event = NewEvent::make("practice.updated").with_payload({
        {"report_id", core::to_string(report.id)},
        {"org_id", id_or_null(report.org_id)},
        {"owner_user_id", core::to_string(report.owner_user_id)},
        {"title", report.title},
        {"practice", report.practice.value_or(Json(nullptr))},
        {"quiet", true},
    });
    actor.stamp(event);
    auto seq = co_await emit(std::move(event), std::nullopt);
    if (!seq) co_return std::unexpected(std::move(seq).error());
    co_return Result<void>{};
}

core::Task<Result<void>> WorldStore::report_event(std::string type, reports::Report report, EventActor actor,
                                                  bool quiet) const {
    std::optional<canvas::Activity> no_activity;
    co_return co_await report_event_with(std::move(type), std::move(report), actor, quiet, std::move(no_activity),
                                         false);
}

core::Task<Result<void>> WorldStore::report_event_with(std::string type, reports::Report report, EventActor actor,
                                                       bool quiet, std::optional<canvas::Activity> activity,
                                                       bool canvas_change) const {
    co_return co_await pool_.transact([&](Tx& tx) -> Result<void> {
        auto members = NUBO_TRY(reports::report_member_ids(tx, report.id));
        auto event = reports::report_event_value(type, report, actor, quiet, activity, canvas_change, members);
        NUBO_TRY(emit_in(tx, event, std::nullopt));
        return {};
    });
}

}  // namespace nubo::world
