// A person's devices (registering, listing, changing and revoking them) and where their agents run
// (reading, placing and handing off); paths relative to "/api". Answers and refusals are the
// runner routes' own (problem, internal). A device or agent of someone else reads as missing.
#include "api/src/routes/devices.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/runners/tokens.hpp"

#include <string>
#include <variant>
#include <vector>

namespace nubo::routes::devices {

namespace {

using api::ApiResult;

constexpr const char* kBadRegistration = "Runner name or platform is invalid";
constexpr const char* kBadName = "Runner name is invalid";
constexpr const char* kRunnerNotFound = "Runner not found";
constexpr const char* kRunnerInUse = "Move this runner's agents before removing the device";
constexpr const char* kAgentOrRunnerNotFound = "Agent or runner not found";
constexpr const char* kHandoffRequired = "This agent already has session history. Move it with an explicit handoff.";
constexpr const char* kAgentBusy =
    "Wait for the agent's current inbox or session work to finish, then try the handoff again";

api::ApiError runner_not_found() { return problem(404, "runner_not_found", kRunnerNotFound); }
api::ApiError agent_or_runner_not_found() { return problem(404, "runner_not_found", kAgentOrRunnerNotFound); }

// The runs a pause or revocation failed go through the failure path, after the change committed.
core::Task<ApiResult<void>> settle(const api::AppState& state, std::vector<Uuid> runs) {
    if (runs.empty()) co_return ApiResult<void>{};
    runner_server::RunnerCoordinator coordinator(state.store);
    auto settled = co_await coordinator.handle_expired(std::move(runs));
    if (!settled) co_return std::unexpected(internal(settled.error()));
    co_return ApiResult<void>{};
}

// GET /world/runners: the caller's devices, oldest first, with the status a silent one reports.
core::Task<ApiResult<>> list(const api::AppState& state, Ext<auth::UserId> user) {
    auto runners = co_await state.store.transact(runners::list_runners_in, user->id);
    if (!runners) co_return std::unexpected(internal(runners.error()));
    std::string out = "[";
    for (const auto& runner : *runners) {
        if (out.size() > 1) out += ',';
        core::json::append_record(out, runner);
    }
    co_return Response::json_text(out + "]");
}

// POST /world/runners: 201 with the new device and its token, shown this once.
core::Task<ApiResult<>> create(const api::AppState& state, Ext<auth::UserId> user, Json<runners::CreateRunner> body) {
    using core::text::trimmed_within;
    if (!trimmed_within(body->name, runners::kMaxRunnerName) || !trimmed_within(body->platform, runners::kMaxPlatform))
        co_return std::unexpected(problem(400, "invalid_runner", kBadRegistration));
    auto token = runners::random_token();
    if (!token) co_return std::unexpected(internal(token.error()));
    auto digest = runners::token_hash(*token);
    std::string_view name = body->name, platform = body->platform;
    auto runner = co_await state.store.transact(runners::register_runner_in, user->id, name, platform, digest);
    if (!runner) co_return std::unexpected(internal(runner.error()));
    runners::RunnerRegistration reply{std::move(*runner), std::move(*token)};
    co_return Response::json_text(core::json::to_text(reply), 201);
}

// PATCH /world/runners/{id}: renames, pauses or resumes the device and sets its two switches.
core::Task<ApiResult<>> update(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                               Json<runners::UpdateRunner> body) {
    if (body->name && !core::text::trimmed_within(*body->name, runners::kMaxRunnerName))
        co_return std::unexpected(problem(400, "invalid_runner", kBadName));
    auto change = co_await state.store.transact(runners::update_runner_in, user->id, *id, *body);
    if (!change) co_return std::unexpected(internal(change.error()));
    forget_runner(*id);
    auto settled = co_await settle(state, std::move(change->failed_runs));
    if (!settled) co_return std::unexpected(std::move(settled).error());
    if (!change->runner) co_return std::unexpected(runner_not_found());
    co_return Response::json_text(core::json::to_text(*change->runner));
}

// DELETE /world/runners/{id}: 204 once the device is revoked; refused while an agent is placed on it.
core::Task<ApiResult<>> revoke(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    // Whatever follows, the device's cached proof goes first.
    forget_runner(*id);
    auto revoked = co_await state.store.transact(runners::revoke_runner_in, user->id, *id);
    if (!revoked) co_return std::unexpected(internal(revoked.error()));
    switch (revoked->outcome) {
        case runners::Revocation::Outcome::not_found: co_return std::unexpected(runner_not_found());
        case runners::Revocation::Outcome::in_use:
            co_return std::unexpected(problem(409, "runner_in_use", kRunnerInUse));
        case runners::Revocation::Outcome::revoked: break;
    }
    auto settled = co_await settle(state, std::move(revoked->failed_runs));
    if (!settled) co_return std::unexpected(std::move(settled).error());
    co_return Response::empty(204);
}

// The place of the caller's agent, as all three placement routes answer it.
core::Task<ApiResult<>> place_of(const api::AppState& state, const Uuid& agent, const Uuid& user) {
    auto runner = co_await state.store.transact(runners::agent_runner_in, agent, user);
    if (!runner) co_return std::unexpected(internal(runner.error()));
    runners::AgentRunner reply{std::move(*runner)};
    co_return Response::json_text(core::json::to_text(reply));
}

// GET /world/agents/{id}/runner
core::Task<ApiResult<>> get_agent_runner(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto owned = co_await ensure_agent_owner(state, *id, user->id);
    if (!owned) co_return std::unexpected(std::move(owned).error());
    co_return co_await place_of(state, *id, user->id);
}

// PATCH /world/agents/{id}/runner: only an agent without history moves without a hand-off.
core::Task<ApiResult<>> set_agent_runner(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                                         Json<runners::AssignRunner> body) {
    auto owned = co_await ensure_agent_owner(state, *id, user->id);
    if (!owned) co_return std::unexpected(std::move(owned).error());
    auto outcome = co_await state.store.transact(runners::assign_agent_in, *id, user->id, body->runner_id);
    if (!outcome) co_return std::unexpected(internal(outcome.error()));
    switch (*outcome) {
        case runners::AssignOutcome::assigned: break;
        case runners::AssignOutcome::handoff_required:
            co_return std::unexpected(problem(409, "session_handoff_required", kHandoffRequired));
        case runners::AssignOutcome::agent_not_found:
        case runners::AssignOutcome::runner_not_found: co_return std::unexpected(agent_or_runner_not_found());
    }
    co_return co_await place_of(state, *id, user->id);
}

// POST /world/agents/{id}/handoff: moves an idle agent with its history to a device, perhaps on
// another back-end and model; a busy one is refused, never interrupted.
core::Task<ApiResult<>> handoff_agent(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                                      Json<runners::HandoffRunner> body) {
    auto owned = co_await ensure_agent_owner(state, *id, user->id);
    if (!owned) co_return std::unexpected(std::move(owned).error());
    auto moved = co_await runners::move_agent(state.store, *id, user->id, body->move(), false);
    if (!moved) {
        using E = runners::HandoffRunnerError;
        const auto& why = moved.error().why;
        if (std::holds_alternative<E::AgentNotFound>(why) || std::holds_alternative<E::RunnerNotFound>(why))
            co_return std::unexpected(agent_or_runner_not_found());
        if (std::holds_alternative<E::Busy>(why)) co_return std::unexpected(problem(409, "agent_busy", kAgentBusy));
        if (const auto* invalid = std::get_if<E::Invalid>(&why))
            co_return std::unexpected(problem(400, "invalid_handoff", invalid->sentence));
        co_return std::unexpected(internal(std::get<E::Other>(why).cause));
    }
    co_return co_await place_of(state, *id, user->id);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list>("/world/runners", state);
    r.post<create>("/world/runners", state);
    r.patch<update>("/world/runners/{id}", state);
    r.del<revoke>("/world/runners/{id}", state);
    r.get<get_agent_runner>("/world/agents/{id}/runner", state);
    r.patch<set_agent_runner>("/world/agents/{id}/runner", state);
    r.post<handoff_agent>("/world/agents/{id}/handoff", state);
}

}  // namespace nubo::routes::devices
