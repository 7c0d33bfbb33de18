#include "api/src/routes/world/run_control.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/routes/world/caller_name.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/runs/manual_retry.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <string>

namespace nubo::routes::world {

namespace {

constexpr std::string_view kStepPrompt =
    "I pressed Stop on the step you were running. Do not run it again the same way; carry on with the rest of the "
    "task, and tell me if you are blocked.";

enum class StopAction { withdraw, stop, step };

StopAction action_for(const std::optional<std::string>& mode, std::string_view status) {
    if (mode == "step") return StopAction::step;
    if (mode == "withdraw" || status == "queued") return StopAction::withdraw;
    return StopAction::stop;
}

core::http::Response accepted(std::string_view mode, bool withdrawn) {
    core::json::ObjectWriter w;
    w.string("mode", mode).boolean("withdrawn", withdrawn);
    return core::http::Response::json_text(w.finish(), 202);
}

}  // namespace

core::Task<api::ApiResult<>> stop_run(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> run_id,
                                      Json<StopRun> body) {
    auto run = co_await state.store.transact(runs::get_run_in, *run_id);
    if (!run) co_return std::unexpected(internal(run.error()));
    if (!*run) co_return std::unexpected(api::status(404));
    const auto action = action_for(body->mode, (*run)->status);
    const auto wanted = action == StopAction::withdraw ? "queued" : "running";
    if ((*run)->kind == "turn" || (*run)->status != wanted) co_return std::unexpected(api::status(409));

    auto name = co_await caller_name(state, user->id);
    if (!name) co_return std::unexpected(std::move(name.error()));
    std::string by = std::move(*name);

    runner_server::RunnerCoordinator coordinator(state.store);
    if (action == StopAction::step) {
        auto session = co_await state.store.transact(runs::get_session_in, (*run)->session_id);
        if (!session) co_return std::unexpected(internal(session.error()));
        if (!*session) co_return std::unexpected(api::status(404));
        auto followup = co_await conversations::start_followup(state.store, std::move(**session),
                                                               std::string(kStepPrompt), std::move(by), true);
        if (!followup) {
            core::log::warn(kLogTarget, "stop step refused", {{"error", followup.error().what()}});
            co_return std::unexpected(api::status(409));
        }
        core::json::ObjectWriter w;
        w.string("mode", "step").field("followup", *followup);
        co_return core::http::Response::json_text(w.finish(), 202);
    }
    auto done = action == StopAction::withdraw ? co_await coordinator.withdraw_queued_run(*run_id, std::move(by))
                                               : co_await coordinator.stop_run(*run_id, std::move(by));
    if (!done) co_return std::unexpected(internal(done.error()));
    if (!*done) co_return std::unexpected(api::status(409));
    co_return action == StopAction::withdraw ? accepted("withdraw", true) : accepted("run", false);
}

core::Task<api::ApiResult<>> retry_run(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> run_id) {
    auto retried = co_await state.store.transact(runs::retry_run_in, *run_id, user->id);
    if (!retried) {
        if (!retried.error().is_refusal()) co_return std::unexpected(internal(retried.error()));
        const auto& reason = retried.error().outermost();
        core::log::warn(kLogTarget, "retry refused", {{"run", core::to_string(*run_id)}, {"reason", reason}});
        co_return std::unexpected(api::refuse(409, reason));
    }
    if (!*retried) co_return std::unexpected(api::status(404));
    co_return core::http::Response::json_text(core::json::to_text(**retried), 202);
}

}  // namespace nubo::routes::world
