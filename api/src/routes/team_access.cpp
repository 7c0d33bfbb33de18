#include "api/src/routes/team_access.hpp"

#include "api/src/access/roles.hpp"
#include "api/src/state.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/teams/team_store.hpp"

namespace nubo::routes::teams {

namespace {

constexpr std::string_view kLogTarget = "nubo_api::routes::teams";

}  // namespace

api::ApiError internal(const Error& cause) {
    // Always 500: these routes tell no full disk apart.
    auto e = api::internal(cause, kLogTarget, "team route failed");
    e.status = 500;
    return e;
}

core::Task<api::ApiResult<nubo::teams::Team>> owned_team(const api::AppState& state, const Uuid& user,
                                                         orgs::Role role, const Uuid& id) {
    auto team = co_await state.store.transact(nubo::teams::get_team_in, id);
    if (!team) co_return std::unexpected(internal(team.error()));
    if (!*team) co_return std::unexpected(api::status(404));
    auto viewer = co_await access::viewer_for(state, user);
    if (!viewer) co_return std::unexpected(internal(viewer.error()));
    if (!(*team)->channel_id) co_return std::unexpected(api::status(404));
    auto channel = co_await state.store.transact(nubo::channels::get_channel_in, *(*team)->channel_id);
    if (!channel) co_return std::unexpected(internal(channel.error()));
    if (!*channel || !(*channel)->org_id || !viewer->org_id || *(*channel)->org_id != *viewer->org_id)
        co_return std::unexpected(api::status(404));
    if ((*team)->owner_user_id != user && role != orgs::Role::admin) co_return std::unexpected(api::status(404));
    co_return std::move(**team);
}

}  // namespace nubo::routes::teams
