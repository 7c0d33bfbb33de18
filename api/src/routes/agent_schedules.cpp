// An agent's schedules; paths relative to "/api". The routes under an agent's path leave the
// right to manage it to the per-agent guard; the one that names only the schedule tests it
// itself. Every refusal is a bare status.
#include "api/src/routes/agent_schedules.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world_bodies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/cron_util/cron_util.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/schedules/schedules.hpp"

namespace nubo::routes::agent_schedules {

namespace {

using api::ApiResult;
using nubo::schedules::AgentSchedule;
using world::internal;
using world_bodies::CreateSchedule;
using world_bodies::ScheduleToggle;

bool valid_cron(const std::optional<std::string>& expression) {
    return !expression || nubo::cron_util::validate(*expression).has_value();
}

// Whether the person may manage the agent: in their active organisation, as its admin, or as a
// member who owns it.
bool may_manage(const orgs::Viewer& viewer, const agents::WorldAgent& agent) {
    if (!viewer.org_id || agent.org_id != viewer.org_id) return false;
    if (viewer.role == orgs::Role::admin) return true;
    return viewer.role >= orgs::Role::write && agent.owner_user_id == viewer.user_id;
}

// GET /world/agents/{id}/schedules
core::Task<ApiResult<>> list_schedules(const api::AppState& state, Path<Uuid> agent) {
    auto list = co_await state.store.transact(nubo::schedules::list_agent_schedules_in, *agent);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(*list));
}

// POST /world/agents/{id}/schedules: a routine on a cron expression or at a time, or the agent's
// heartbeat.
core::Task<ApiResult<>> create_schedule(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> agent,
                                        Json<CreateSchedule> body) {
    auto found = co_await world::load(state, *agent);
    if (!found) co_return std::unexpected(std::move(found).error());
    const auto name = std::string(core::text::trim(body->name));
    const auto prompt = std::string(core::text::trim(body->prompt));
    if (name.empty() || prompt.empty()) co_return std::unexpected(api::status(400));
    const auto& cron = body->cron_expression;
    if (cron.has_value() == body->run_at.has_value() || !valid_cron(cron)) co_return std::unexpected(api::status(400));
    const auto kind = body->kind.value_or("routine");
    if (kind != "routine" && kind != "heartbeat") co_return std::unexpected(api::status(400));
    if (kind == "heartbeat" && body->run_at) co_return std::unexpected(api::status(400));
    auto made = co_await state.store.transact(nubo::schedules::create_agent_schedule_in, user->id, *agent, name, prompt,
                                              cron, body->run_at, kind);
    if (!made) co_return std::unexpected(internal(made.error()));
    co_return Response::json_text(core::json::to_text(*made), 201);
}

// PATCH /world/agents/{id}/schedules/{schedule_id}: the prompt and expression (not of an action),
// then on or off.
core::Task<ApiResult<>> toggle_schedule(const api::AppState& state, Path<Uuid, Uuid> path, Json<ScheduleToggle> body) {
    const auto& [agent, schedule] = path.values;
    std::optional<std::string> prompt;
    if (body->prompt) {
        prompt = std::string(core::text::trim(*body->prompt));
        if (prompt->empty()) co_return std::unexpected(api::status(400));
    }
    if (!valid_cron(body->cron_expression)) co_return std::unexpected(api::status(400));
    if (prompt || body->cron_expression) {
        auto changed = co_await state.store.transact(nubo::schedules::update_agent_schedule_in, agent, schedule, prompt,
                                                     body->cron_expression);
        if (!changed) co_return std::unexpected(internal(changed.error()));
        if (!*changed) co_return std::unexpected(api::status(404));
    }
    if (body->enabled) {
        auto switched =
            co_await state.store.transact(nubo::schedules::set_agent_schedule_enabled_in, agent, schedule, *body->enabled);
        if (!switched) co_return std::unexpected(internal(switched.error()));
        if (!*switched) co_return std::unexpected(api::status(404));
    }
    co_return Response::empty(204);
}

// DELETE /world/agents/{id}/schedules/{schedule_id}
core::Task<ApiResult<>> delete_schedule(const api::AppState& state, Path<Uuid, Uuid> path) {
    const auto& [agent, schedule] = path.values;
    auto deleted = co_await state.store.transact(nubo::schedules::delete_agent_schedule_in, agent, schedule);
    if (!deleted) co_return std::unexpected(internal(deleted.error()));
    if (!*deleted) co_return std::unexpected(api::status(404));
    co_return Response::empty(204);
}

// GET /world/schedules/{id}: one schedule with its agent's name, for a person who may manage the
// agent; to anyone else it does not exist.
core::Task<ApiResult<>> get_schedule(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id) {
    auto schedule = co_await state.store.transact(nubo::schedules::get_schedule_in, *id);
    if (!schedule) co_return std::unexpected(internal(schedule.error()));
    if (!*schedule || !(*schedule)->agent_id) co_return std::unexpected(api::status(404));
    auto agent = co_await state.store.transact(agents::get_agent_in, *(*schedule)->agent_id);
    if (!agent) co_return std::unexpected(internal(agent.error()));
    if (!*agent || !may_manage(*viewer, **agent)) co_return std::unexpected(api::status(404));
    core::json::ObjectWriter w;
    w.field("schedule", **schedule);
    core::json::ObjectWriter named;
    named.field("id", (*agent)->id).field("name", (*agent)->name);
    w.raw("agent", named.finish());
    co_return Response::json_text(w.finish());
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_schedules>("/world/agents/{id}/schedules", state);
    r.post<create_schedule>("/world/agents/{id}/schedules", state);
    r.patch<toggle_schedule>("/world/agents/{id}/schedules/{schedule_id}", state);
    r.del<delete_schedule>("/world/agents/{id}/schedules/{schedule_id}", state);
    r.get<get_schedule>("/world/schedules/{id}", state);
}

}  // namespace nubo::routes::agent_schedules
