// Agent teams; paths relative to "/api". Only the owner or an organisation admin may change a
// team, and a team the caller may not act on reads as missing.
#include "api/src/routes/teams.hpp"

#include "api/src/access/roles.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/team_access.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/teams/team_store.hpp"

#include <string>
#include <vector>

namespace nubo::routes::teams {

namespace {

using api::ApiResult;
using nubo::teams::Team;

// A refusal of the store is said to the person; anything else is a fault, logged and answered 500.
api::ApiError store_failure(const Error& e) {
    if (e.is_refusal()) return api::refuse_text(400, e.message());
    return internal(e);
}

core::Task<ApiResult<>> detail_answer(const api::AppState& state, Team team, int status) {
    auto detail = co_await nubo::teams::team_detail(state.store, std::move(team));
    if (!detail) co_return std::unexpected(internal(detail.error()));
    co_return Response::json_text(core::json::to_text(*detail), status);
}

// GET /world/teams
core::Task<ApiResult<>> list(const api::AppState& state, Ext<auth::UserId> user) {
    auto teams = co_await state.store.transact(nubo::teams::teams_visible_to_in, user->id);
    if (!teams) co_return std::unexpected(internal(teams.error()));
    auto details = co_await nubo::teams::team_details(state.store, std::move(*teams));
    if (!details) co_return std::unexpected(internal(details.error()));
    co_return Response::json_text(world::records_text(*details));
}

// GET /world/teams/{id}: no admin widening here.
core::Task<ApiResult<>> get(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto team = co_await state.store.transact(nubo::teams::team_visible_to_in, user->id, *id);
    if (!team) co_return std::unexpected(internal(team.error()));
    if (!*team) co_return std::unexpected(api::status(404));
    co_return co_await detail_answer(state, std::move(**team), 200);
}

// POST /world/teams
core::Task<ApiResult<>> create(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                               Json<CreateBody> body) {
    auto& b = *body;
    nubo::teams::NewTeam request{
        .name = b.name,
        .purpose = b.purpose,
        .rules = b.rules,
        .agent_ids = b.agent_ids,
        .user_ids = b.user_ids,
        .channel = b.channel && !core::text::is_blank(*b.channel) ? b.channel : std::nullopt,
        .lead_agent_id = b.lead_agent_id,
        .created_by_agent_id = std::nullopt,
        .org_id = viewer->org_id,
    };
    auto team = co_await nubo::teams::create_team(state.store, user->id, std::move(request));
    if (!team) co_return std::unexpected(store_failure(team.error()));
    co_return co_await detail_answer(state, std::move(*team), 201);
}

// PATCH /world/teams/{id}
core::Task<ApiResult<>> update(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role, Path<Uuid> id,
                               Json<nubo::teams::TeamEdit> body) {
    auto team = co_await owned_team(state, user->id, *role, *id);
    if (!team) co_return std::unexpected(std::move(team).error());
    auto updated = co_await nubo::teams::update_team(state.store, *id, std::move(*body));
    if (!updated) co_return std::unexpected(store_failure(updated.error()));
    co_return co_await detail_answer(state, std::move(*updated), 200);
}

// DELETE /world/teams/{id}
core::Task<ApiResult<>> remove(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role, Path<Uuid> id) {
    auto team = co_await owned_team(state, user->id, *role, *id);
    if (!team) co_return std::unexpected(std::move(team).error());
    auto deleted = co_await nubo::teams::delete_team(state.store, *id);
    if (!deleted) co_return std::unexpected(internal(deleted.error()));
    co_return Response::empty(204);
}

// POST /world/teams/{id}/members
core::Task<ApiResult<>> add_members(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role,
                                    Path<Uuid> id, Json<MembersBody> body) {
    auto team = co_await owned_team(state, user->id, *role, *id);
    if (!team) co_return std::unexpected(std::move(team).error());
    auto members = co_await nubo::teams::add_team_members(state.store, *id, body->agent_ids, body->user_ids);
    if (!members) co_return std::unexpected(store_failure(members.error()));
    co_return Response::json_text(world::records_text(*members));
}

// DELETE /world/teams/{id}/members/{kind}/{member_id}
core::Task<ApiResult<>> remove_member(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role,
                                      Path<Uuid, std::string, Uuid> path) {
    const auto& [id, kind, member] = path.values;
    auto team = co_await owned_team(state, user->id, *role, id);
    if (!team) co_return std::unexpected(std::move(team).error());
    if (kind != "user" && kind != "agent") co_return std::unexpected(api::status(400));
    std::vector<Uuid> agents, users;
    (kind == "agent" ? agents : users).push_back(member);
    auto removed = co_await nubo::teams::remove_team_members(state.store, id, agents, users);
    if (!removed) co_return std::unexpected(internal(removed.error()));
    auto members = co_await state.store.transact(nubo::teams::team_members_in, id);
    if (!members) co_return std::unexpected(internal(members.error()));
    co_return Response::json_text(world::records_text(*members));
}

}  // namespace

CreateBody CreateBody::read_json(core::json::Reader& r) {
    CreateBody b;
    b.name = r.required<std::string>("name");
    b.purpose = r.defaulted<std::string>("purpose");
    b.rules = r.defaulted<std::string>("rules");
    b.lead_agent_id = r.optional<Uuid>("lead_agent_id");
    b.agent_ids = r.defaulted<std::vector<Uuid>>("agent_ids");
    b.user_ids = r.defaulted<std::vector<Uuid>>("user_ids");
    b.channel = r.optional<std::string>("channel");
    return b;
}

MembersBody MembersBody::read_json(core::json::Reader& r) {
    MembersBody b;
    b.agent_ids = r.defaulted<std::vector<Uuid>>("agent_ids");
    b.user_ids = r.defaulted<std::vector<Uuid>>("user_ids");
    return b;
}

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list>("/world/teams", state);
    r.post<create>("/world/teams", state);
    r.get<get>("/world/teams/{id}", state);
    r.patch<update>("/world/teams/{id}", state);
    r.del<remove>("/world/teams/{id}", state);
    r.post<add_members>("/world/teams/{id}/members", state);
    r.del<remove_member>("/world/teams/{id}/members/{kind}/{member_id}", state);
}

}  // namespace nubo::routes::teams
