// What a completed run's kind does with its output: a main turn applies its actions and may grow
// too large, a quick chat posts its answer, a direct conversation keeps the end of its output as
// its summary. Each step may run twice for one completion and stays harmless then.
#include "agent/src/world/runner_server/coordinator.hpp"
#include "agent/src/world/runner_server/run_values.hpp"

#include "agent/src/world/prompts/actions.hpp"
#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/turn.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/context_view.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/roster/auto_context.hpp"
#include "shared/src/context/size.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runners/run_inbox.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/typing/typing.hpp"

namespace nubo::runner_server {

namespace {

constexpr const char* kTarget = "nubo_api";
constexpr std::size_t kDirectSummaryChars = 2000;

constexpr std::string_view kLockQuickReply = "SELECT pg_advisory_xact_lock(hashtext('quick-reply:' || $1::text))";
constexpr std::string_view kRunAnswered =
    "SELECT EXISTS (SELECT 1 FROM agent_messages WHERE run_id = $1 AND author_kind <> 'user')";
constexpr std::string_view kTouchSession = "UPDATE agent_sessions SET updated_at = NOW() WHERE id = $1";

// A quick chat's answer, once per run.
Result<void> record_quick_reply_in(core::db::Session& s, const Uuid& run, const runs::AgentSession& session,
                                   const std::string& agent_name, const std::string& answer) {
    NUBO_TRY(s.exec(kLockQuickReply, run));
    if (NUBO_TRY(s.query_scalar<bool>(kRunAnswered, run))) return {};
    messages::NewMessage message{.agent_id = session.agent_id,
                                 .author_kind = "agent",
                                 .author_agent_id = session.agent_id,
                                 .body = answer,
                                 .session_id = session.id,
                                 .run_id = run};
    auto stored = NUBO_TRY(messages::insert_message_in(s, message));
    NUBO_TRY(s.exec(kTouchSession, session.id));
    auto event = events::NewEvent::make("message.created")
                     .with_payload({{"message_id", core::to_string(stored.id)},
                                    {"author", agent_name},
                                    {"author_kind", "agent"},
                                    {"body", answer}});
    event.agent_id = session.agent_id;
    event.session_id = session.id;
    event.run_id = run;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> stop_typing_in(core::db::Session& s, const agents::WorldAgent& agent, const Uuid& run,
                            const std::vector<inbox::InboxItem>& items) {
    auto places = NUBO_TRY(typing::turn_typing_places_in(s, agent, items));
    return typing::set_typing_in(s, agent, places, false, run, std::nullopt);
}

// The main conversation grew past its compaction limit: a "/compact" turn is queued.
Result<bool> compact_if_large_in(core::db::Session& s, const runs::AgentSession& session, const Uuid& run,
                                 std::int64_t tokens, std::int64_t limit) {
    if (!NUBO_TRY(context::compaction_due_in(s, session.id, run, context::FloorColumn::compact_floor, tokens, limit)))
        return false;
    NUBO_TRY(runs::create_run_in(s, runs::NewRun{.session_id = session.id,
                                                 .agent_id = session.agent_id,
                                                 .kind = "turn",
                                                 .prompt = std::string(kCompactPrompt),
                                                 .timeout_secs = kTurnTimeoutSecs}));
    return true;
}

constexpr std::string_view kClearAutoFloor =
    "UPDATE agent_sessions SET auto_compact_floor = NULL WHERE agent_id = $1 AND auto_compact_floor IS NOT NULL";

struct Cleanup {
    std::int64_t limit = 0;
    std::int64_t used = 0;
    context::AutoAction action = context::AutoAction::compact;
    std::optional<std::string> fallback{};
    nlohmann::json payload{};
};

// The agent's own threshold (or 70 % of its model's window) reached: a compaction or a reset is
// asked for, once, unless one already waits. What was queued, if anything.
Result<std::optional<Cleanup>> auto_cleanup_in(core::db::Session& s, const Uuid& agent_id, const Uuid& run) {
    auto agent = NUBO_TRY(agents::get_agent_in(s, agent_id));
    if (!agent || agent->paused_reason) return std::nullopt;
    auto settings = NUBO_TRY(roster::auto_context_in(s, agent_id));
    auto view = NUBO_TRY(context::context_view_in(s, *agent));
    const bool default_limit = !settings.tokens;
    auto limit = settings.tokens ? settings.tokens : context::default_auto_tokens(view.cli, view.model);
    if (!limit) return std::nullopt;
    if (view.used_tokens < *limit) {
        NUBO_TRY(s.exec(kClearAutoFloor, agent_id));
        return std::nullopt;
    }
    context::AutoContext effective{.tokens = limit, .action = settings.action};
    auto action = effective.due(view.used_tokens, view.pending.has_value(), view.cli);
    if (!action) return std::nullopt;
    auto fallback = context::fallback_reason(settings.action, view.cli);
    const nlohmann::json payload = {
        {"origin", "auto"},
        {"auto_context_tokens", *limit},
        {"default_limit", default_limit},
        {"used_tokens", view.used_tokens},
        {"max_tokens", view.max_tokens ? nlohmann::json(*view.max_tokens) : nlohmann::json(nullptr)},
        {"requested_action", context::as_str(settings.action)},
        {"action", context::as_str(*action)},
        {"fallback_reason", fallback ? nlohmann::json(*fallback) : nlohmann::json(nullptr)}};
    if (*action == context::AutoAction::reset) {
        if (!NUBO_TRY(context::request_context_reset_in(s, agent_id, payload))) return std::nullopt;
    } else {
        if (!view.session_id || !NUBO_TRY(context::compaction_due_in(s, *view.session_id, run,
                                                                     context::FloorColumn::auto_compact_floor,
                                                                     view.used_tokens, *limit - 1)))
            return std::nullopt;
        auto asked = NUBO_TRY(context::request_compact_in(s, *agent, payload));
        if (asked.outcome != context::CompactRequest::Outcome::queued) return std::nullopt;
    }
    return Cleanup{*limit, view.used_tokens, *action, std::move(fallback), payload};
}

}  // namespace

core::Task<void> RunnerCoordinator::stop_typing(const agents::WorldAgent& agent, Uuid run_id) const {
    auto items = co_await run_inbox_items(run_id);
    Result<void> stopped = items ? Result<void>{} : std::unexpected(items.error());
    if (items) stopped = co_await store_.transact(stop_typing_in, agent, run_id, *items);
    if (!stopped)
        core::log::warn(kTarget, "could not take down the typing indicator",
                        {{"run_id", core::to_string(run_id)}, {"error", stopped.error().what()}});
}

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
    // Past the main conversation's limit, with a back-end conversation to compact, a "/compact"
    // turn follows.
    const auto reported = tokens.value_or(0);
    auto due = prompts::compaction_due(session.backend, session.model, reported);
    if (!due.due || !due.limit || !cli_session) co_return false;
    auto queued = co_await store_.transact(compact_if_large_in, session, run_id, reported, *due.limit);
    if (!queued) co_return std::unexpected(queued.error());
    if (*queued)
        core::log::info(kTarget, "Queueing main session compaction",
                        {{"agent", core::to_string(agent.id)}, {"tokens", reported}});
    co_return *queued;
}

core::Task<void> RunnerCoordinator::auto_context_cleanup(Uuid agent_id, Uuid run_id) const {
    // The agent's own setting may ask for a cleanup; its failure leaves the turn settled.
    auto cleanup = co_await store_.transact(auto_cleanup_in, agent_id, run_id);
    if (!cleanup) {
        core::log::warn(kTarget, "Automatic context cleanup check failed",
                        {{"agent", core::to_string(agent_id)}, {"error", cleanup.error().what()}});
    } else if (*cleanup) {
        const auto& queued = **cleanup;
        roster::log_auto_cleanup(agent_id, queued.limit, queued.used, queued.action, queued.fallback);
        (void)co_await context::announce_context(store_, agent_id, queued.payload);
    }
}

core::Task<Result<void>> RunnerCoordinator::route_by_kind(const runners::LeaseContext& lease, bool reset,
                                                          const agents::WorldAgent& agent,
                                                          const runs::AgentSession& session, bool compaction,
                                                          const std::string& output,
                                                          const runners::RunnerCompletion& completion,
                                                          std::optional<std::int64_t> context_tokens) const {
    const auto& kind = lease.kind;
    const auto run_id = lease.run_id;
    if (kind == "turn") {
        if (reset) co_return co_await after_reset(agent, session, run_id);
        if (compaction) co_return co_await after_compaction(agent, session, run_id);
        auto settled = co_await after_turn(agent, session, run_id, output);
        co_await stop_typing(agent, run_id);
        if (!settled) co_return settled;
        (void)co_await context::announce_context(store_, agent.id);
        co_return co_await check_context(agent, session, run_id, completion.session_id, context_tokens);
    }
    if (kind == "quick") {
        co_return co_await store_.transact(record_quick_reply_in, run_id, session, agent.name, quick_answer(output));
    }
    if (kind == "direct") {
        auto summary = std::string(core::text::last_chars(prompts::plain_dashes(output), kDirectSummaryChars));
        auto set = co_await store_.transact(runs::set_session_status_in, session.id, std::string_view("active"),
                                            std::optional<std::string>(std::move(summary)));
        if (!set) co_return std::unexpected(set.error());
        co_return Result<void>{};
    }
    if (kind == "task" || kind == "followup" || kind == "review" || kind == "publish" || kind == "aside" ||
        kind == "action") {
        // Quest work, reviews, publishing, asides and actions are settled by their own flows; until
        // then what the run carried is done with it.
        co_return co_await store_.transact(runners::finish_run_inbox_in, run_id, std::string("done"),
                                           std::optional<std::string>{});
    }
    co_return std::unexpected(Error("unsupported runner job kind " + kind));
}

}  // namespace nubo::runner_server
