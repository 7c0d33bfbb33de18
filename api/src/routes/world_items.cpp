// World items; paths relative to "/api". Every refusal is a bare status, and an item of another
// organisation, or one the person may not see, reads as missing.
#include "api/src/routes/world_items.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world_bodies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/items/item_store.hpp"
#include "shared/src/orgs/viewer.hpp"

namespace nubo::routes::world_items {

namespace {

using api::ApiResult;
using world::internal;
using world_bodies::ItemPatch;
using world_bodies::NewListBody;

// No organisation reads as this one, which owns nothing.
const Uuid kNoOrg{};

Response item_answer(const items::WorldItem& item, int status = 200) {
    return Response::json_text(core::json::to_text(item), status);
}

// GET /world/items: what the person sees at the top level of the world.
core::Task<ApiResult<>> list_items(const api::AppState& state, Ext<orgs::Viewer> viewer) {
    const std::optional<Uuid> owner = viewer->user_id;
    const bool see_all = viewer->role == orgs::Role::admin;
    const std::optional<Uuid> no_region;
    auto list = co_await state.store.transact(items::items_for_in, owner, items::kTownKinds, see_all, no_region,
                                              viewer->org_id);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(*list));
}

// GET /world/items/{id}
core::Task<ApiResult<>> get_item(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id) {
    const auto org = viewer->org_id.value_or(kNoOrg);
    const bool admin = viewer->role == orgs::Role::admin;
    auto item = co_await state.store.transact(items::item_for_viewer_in, *id, viewer->user_id, org, admin);
    if (!item) co_return std::unexpected(internal(item.error()));
    if (!*item) co_return std::unexpected(api::status(404));
    co_return item_answer(**item);
}

// POST /world/items: a new list of the person's.
core::Task<ApiResult<>> create_list(const api::AppState& state, Ext<orgs::Viewer> viewer, Json<NewListBody> body) {
    if (core::text::is_blank(body->title)) co_return std::unexpected(api::status(400));
    const auto org = viewer->org_id.value_or(kNoOrg);
    const std::optional<nlohmann::json> no_note;
    const std::optional<Uuid> no_agent, no_region;
    auto made = co_await state.store.transact(items::create_list_in, viewer->user_id, org, body->title, body->items,
                                              no_note, no_agent, no_region);
    if (!made) co_return std::unexpected(internal(made.error()));
    co_return item_answer(*made, 201);
}

// PATCH /world/items/{id}: by the item's owner or an admin of its organisation. The group's
// archive, the change and its event commit together.
core::Task<ApiResult<>> update_item(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id,
                                    Json<ItemPatch> body) {
    auto item = co_await state.store.transact(items::get_item_in, *id);
    if (!item) co_return std::unexpected(internal(item.error()));
    if (!*item) co_return std::unexpected(api::status(404));
    const auto& found = **item;
    if (!viewer->org_id || !found.org_id || viewer->org_id != found.org_id) co_return std::unexpected(api::status(404));
    if (found.owner_user_id != viewer->user_id && viewer->role != orgs::Role::admin)
        co_return std::unexpected(api::status(403));
    const auto& status = body->status;
    if (status && *status != "archived" && *status != "active" && *status != "done")
        co_return std::unexpected(api::status(400));
    const items::ItemChange change{body->name, body->data, status, body->group};
    auto changed = co_await state.store.transact(items::change_item_in, found, change);
    if (!changed) co_return std::unexpected(internal(changed.error()));
    if (!*changed) co_return std::unexpected(api::status(404));
    co_return item_answer(**changed);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_items>("/world/items", state);
    r.post<create_list>("/world/items", state);
    r.get<get_item>("/world/items/{id}", state);
    r.patch<update_item>("/world/items/{id}", state);
}

}  // namespace nubo::routes::world_items
