// After an ordinary main turn: the main conversation is kept within its model's window, by a
// compaction queued at once when the back-end reported too much, or by the owner's automatic
// cleanup asked for through the agent's inbox.
#include "agent/src/world/prompts/turn.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/context/size.hpp"
#include "shared/src/roster/auto_context.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::string_view kTarget = "nubo_agent::runner_server";
constexpr std::string_view kClearAutoFloor =
    "UPDATE agent_sessions SET auto_compact_floor = NULL WHERE agent_id = $1 AND auto_compact_floor IS NOT NULL";

Result<void> clear_auto_floor_in(core::db::Session& s, const Uuid& agent) {
    NUBO_TRY(s.exec(kClearAutoFloor, agent));
    return {};
}

}  // namespace

core::Task<Result<void>> RunnerCoordinator::check_context(const agents::WorldAgent& agent,
                                                          const runs::AgentSession& session, Uuid run_id,
                                                          std::optional<std::string> cli_session,
                                                          std::optional<std::int64_t> tokens) const {
    auto queued = co_await compact_if_large(agent, session, run_id, std::move(cli_session), tokens);
    if (!queued) co_return std::unexpected(queued.error());
    if (!*queued) co_await auto_context_cleanup(agent.id, run_id);
    co_return Result<void>{};
}

core::Task<Result<bool>> RunnerCoordinator::compact_if_large(const agents::WorldAgent& agent,
                                                             const runs::AgentSession& session, Uuid run_id,
                                                             std::optional<std::string> cli_session,
                                                             std::optional<std::int64_t> tokens) const {
    const auto reported = tokens.value_or(0);
    auto due = prompts::compaction_due(session.backend, session.model, reported);
    if (!due.due || !due.limit || !cli_session) co_return false;
    auto floor_due = co_await store_.transact(context::compaction_due_in, session.id, run_id,
                                              context::FloorColumn::compact_floor, reported, *due.limit);
    if (!floor_due) co_return std::unexpected(floor_due.error());
    if (!*floor_due) co_return false;
    core::log::info(kTarget, "Queueing main session compaction",
                    {{"agent", core::to_string(agent.id)}, {"tokens", reported}});
    // A named value: gcc 12 destroys a braced temporary in a co_await expression twice.
    const runs::NewRun compact{.session_id = session.id,
                               .agent_id = agent.id,
                               .kind = "turn",
                               .prompt = std::string(kCompactPrompt),
                               .timeout_secs = kTurnTimeoutSecs};
    auto run = co_await store_.transact(runs::create_run_in, compact);
    if (!run) co_return std::unexpected(run.error());
    co_return true;
}

core::Task<void> RunnerCoordinator::auto_context_cleanup(Uuid agent_id, Uuid run_id) const {
    auto cleaned = co_await [&]() -> core::Task<Result<void>> {
        auto agent = co_await store_.transact(agents::get_agent_in, agent_id);
        if (!agent) co_return std::unexpected(agent.error());
        if (!*agent || (*agent)->paused_reason) co_return Result<void>{};
        auto settings = co_await store_.transact(roster::auto_context_in, agent_id);
        if (!settings) co_return std::unexpected(settings.error());
        auto view = co_await store_.transact(context::context_view_in, **agent);
        if (!view) co_return std::unexpected(view.error());

        auto limit = settings->tokens;
        const bool default_limit = !limit;
        if (!limit) limit = context::default_auto_tokens(view->cli, view->model);
        if (!limit) co_return Result<void>{};
        const auto used = view->used_tokens;
        if (used < *limit) co_return co_await store_.transact(clear_auto_floor_in, agent_id);
        context::AutoContext effective{.tokens = limit, .action = settings->action};
        auto action = effective.due(used, view->pending.has_value(), view->cli);
        if (!action) co_return Result<void>{};
        auto fallback = context::fallback_reason(settings->action, view->cli);
        nlohmann::json payload = {{"origin", "auto"},
                                  {"auto_context_tokens", *limit},
                                  {"default_limit", default_limit},
                                  {"used_tokens", used},
                                  {"max_tokens", view->max_tokens ? nlohmann::json(*view->max_tokens) : nlohmann::json()},
                                  {"requested_action", context::as_str(settings->action)},
                                  {"action", context::as_str(*action)},
                                  {"fallback_reason", fallback ? nlohmann::json(*fallback) : nlohmann::json()}};
        if (*action == context::AutoAction::reset) {
            auto queued = co_await store_.transact(context::request_context_reset_in, agent_id, payload);
            if (!queued) co_return std::unexpected(queued.error());
            if (!*queued) co_return Result<void>{};
        } else {
            if (!view->session_id) co_return Result<void>{};
            auto due = co_await store_.transact(context::compaction_due_in, *view->session_id, run_id,
                                                context::FloorColumn::auto_compact_floor, used, *limit - 1);
            if (!due) co_return std::unexpected(due.error());
            if (!*due) co_return Result<void>{};
            auto asked = co_await store_.transact(context::request_compact_in, **agent, payload);
            if (!asked) co_return std::unexpected(asked.error());
            if (asked->outcome != context::CompactRequest::Outcome::queued) co_return Result<void>{};
        }
        core::log::info(kTarget, "Queued automatic context cleanup",
                        {{"agent", core::to_string(agent_id)},
                         {"limit", *limit},
                         {"used", used},
                         {"action", std::string(context::as_str(*action))},
                         {"fallback", fallback.value_or("")}});
        (void)co_await store_.transact(context::announce_context_with_in, agent_id,
                                       std::optional<nlohmann::json>(payload));
        co_return Result<void>{};
    }();
    if (!cleaned)
        core::log::warn(kTarget, "Automatic context cleanup check failed",
                        {{"agent", core::to_string(agent_id)}, {"error", cleaned.error().what()}});
}

}  // namespace nubo::runner_server
