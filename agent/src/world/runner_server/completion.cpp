// Applying a runner's completion to its run. Everything is checked before anything is written;
// each write is a transaction that locks the finishing lease first, so the route and the janitor
// may apply one completion twice, even at once, and the second changes nothing of the run.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "agent/src/world/prompts/review.hpp"
#include "agent/src/world/runner_server/workspace.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/sent_store.hpp"
#include "shared/src/conversations/replay_fallback.hpp"
#include "shared/src/kit/secrets.hpp"
#include "shared/src/redaction/redactor.hpp"
#include "shared/src/run_recording/run_recording.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/completion_apply.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runs/run_endings.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include "core/db/session.hpp"

namespace nubo::runner_server {

namespace {

constexpr const char* kTarget = "nubo_api";
constexpr const char* kSessionGone = "session disappeared";
constexpr const char* kAgentGone = "agent disappeared";
constexpr const char* kNoFolder = "session has no quest folder";
constexpr const char* kWrongWorkspace = "completion workspace does not match the leased session";
constexpr const char* kStoppedBefore = "runner lease stopped before completion was applied";
constexpr const char* kStoppedDuring = "runner lease stopped during completion";

constexpr std::string_view kKeepCheckpoint = "UPDATE session_runs SET checkpoint = $2 WHERE id = $1";
constexpr std::string_view kDropRewind = "UPDATE agent_sessions SET rewind = NULL WHERE id = $1 AND rewind IS NOT NULL";

// A turn keeps the back-end's checkpoint and, having completed, no longer resumes from a rewind.
Result<void> settle_turn_marks_in(core::db::Session& s, const Uuid& run, const Uuid& session,
                                  const std::optional<std::string>& checkpoint) {
    if (checkpoint && !checkpoint->empty()) NUBO_TRY(s.exec(kKeepCheckpoint, run, *checkpoint));
    NUBO_TRY(s.exec(kDropRewind, session));
    return {};
}

bool fresh_rewind(const std::optional<nlohmann::json>& rewind) {
    return !rewind || rewind->is_null() || (rewind->is_object() && rewind->contains("fresh"));
}

// The size the back-end's context now has, as far as the report tells; none leaves it alone.
std::optional<std::int64_t> context_size(std::string_view kind, bool compaction, const runs::AgentSession& session,
                                         const runners::RunnerUsage& usage) {
    if (kind == "action" || kind == "publish") return std::nullopt;
    if (compaction) return 0;
    if (usage.context_tokens != 0) return static_cast<std::int64_t>(usage.context_tokens);
    if (session.backend == "codex") return 0;
    return static_cast<std::int64_t>(usage.input_tokens + usage.cached_input_tokens);
}

}  // namespace

core::Task<Result<runners::RunnerCompletion>> RunnerCoordinator::redact_completion(
    Uuid agent_id, runners::RunnerCompletion completion) const {
    auto redactor = co_await store_.transact(kit::redactor_for_agent_in, agent_id);
    if (!redactor) co_return std::unexpected(redactor.error());
    auto redact = [&](std::string& text) { text = redactor->redact(text); };
    auto redact_opt = [&](std::optional<std::string>& text) {
        if (text) redact(*text);
    };
    // Every text of it: a summary, a checkpoint or a context fingerprint reaches stored reports,
    // events and the session as freely as the output does.
    redact(completion.output);
    redact(completion.workspace_key);
    redact_opt(completion.session_id);
    redact_opt(completion.error);
    redact_opt(completion.pr_url);
    redact_opt(completion.publish_pr_state);
    redact_opt(completion.checked_pr_url);
    redact_opt(completion.checkpoint);
    redact_opt(completion.work_summary);
    redact_opt(completion.published_head);
    if (completion.context_sent)
        completion.context_sent = completion.context_sent->with_values([&](std::string_view v) { return redactor->redact(v); });
    co_return completion;
}

core::Task<Result<void>> RunnerCoordinator::record_sent_context(Uuid run_id, Uuid session_id,
                                                                std::optional<context::SentContext> sent) const {
    co_return co_await store_.transact(context::record_sent_context_in, run_id, session_id, sent);
}

core::Task<Result<void>> RunnerCoordinator::complete(runners::LeaseContext lease,
                                                     runners::RunnerCompletion received) const {
    auto found_session = co_await store_.transact(runs::get_session_in, lease.session_id);
    if (!found_session) co_return std::unexpected(found_session.error());
    if (!*found_session) co_return std::unexpected(Error(kSessionGone));
    const auto session = std::move(**found_session);
    auto found_agent = co_await store_.transact(agents::get_agent_in, lease.agent_id);
    if (!found_agent) co_return std::unexpected(found_agent.error());
    if (!*found_agent) co_return std::unexpected(Error(kAgentGone));
    const auto agent = std::move(**found_agent);

    // The key the job was given: a quest-room answer works in its own folder, not the session's.
    auto workspace = workspace_for(session, std::nullopt, lease.kind, false);
    if (!workspace && !session.working_dir) co_return std::unexpected(Error(kNoFolder));
    if (!workspace || workspace->key != received.workspace_key) co_return std::unexpected(Error(kWrongWorkspace));

    auto redacted = co_await redact_completion(agent.id, std::move(received));
    if (!redacted) co_return std::unexpected(redacted.error());
    const auto completion = std::move(*redacted);
    const auto& output = completion.output;
    const bool failed = completion.error || (completion.exit_code != 0 && core::text::trim(output).empty());

    if (failed) {
        const auto message = completion.error.value_or("runner process exited with " + std::to_string(completion.exit_code));
        if (run_recording::waits_for_space(lease.kind, message)) {
            auto requeued = co_await store_.transact(runners::requeue_for_space_in, lease);
            if (!requeued) co_return std::unexpected(requeued.error());
            if (*requeued) {
                core::log::info(kTarget, "Run refused for lack of disk space goes back to the queue to wait for room",
                                {{"run", core::to_string(lease.run_id)}, {"kind", lease.kind}});
                co_return Result<void>{};
            }
        }
        if (lease.kind == "turn" && !completion.retryable && !fresh_rewind(session.rewind)) {
            auto fell_back = co_await store_.transact(conversations::fall_back_to_replay_in, session.id);
            if (!fell_back) co_return fell_back;
        }
        auto applied = co_await store_.transact(runners::apply_failure_in, lease, message, completion.session_id);
        if (!applied) co_return std::unexpected(applied.error());
        if (*applied == runners::Applied::not_applied) co_return std::unexpected(Error(kStoppedBefore));
        auto again = co_await store_.transact(runners::lease_for_completion_in, lease.runner_id, lease.lease_id);
        if (!again) co_return std::unexpected(again.error());
        if (!*again) co_return std::unexpected(Error(kStoppedDuring));
        auto run = co_await store_.transact(runs::get_run_in, (*again)->run_id);
        if (!run) co_return std::unexpected(run.error());
        if (!*run) co_return std::unexpected(Error(kStoppedDuring));
        co_return co_await fail_run(**run, session, agent, message, false);
    }

    auto compaction = co_await is_compaction(lease.kind, lease.run_id);
    if (!compaction) co_return std::unexpected(compaction.error());
    auto reset = co_await is_reset(lease.kind, lease.run_id);
    if (!reset) co_return std::unexpected(reset.error());
    const auto context_tokens = context_size(lease.kind, *compaction, session, completion.usage);
    std::optional<run_recording::ReportedUsage> spend;
    if (run_recording::accounts_spend(lease.kind))
        spend = run_recording::ReportedUsage{.usage = completion.usage, .cost_usd = completion.cost_usd};

    auto applied = co_await store_.transact(runners::apply_success_in, lease, output, completion.session_id,
                                            context_tokens, spend);
    if (!applied) co_return std::unexpected(applied.error());
    if (*applied == runners::Applied::not_applied) co_return std::unexpected(Error(kStoppedBefore));
    auto again = co_await store_.transact(runners::lease_for_completion_in, lease.runner_id, lease.lease_id);
    if (!again) co_return std::unexpected(again.error());
    if (!*again) co_return std::unexpected(Error(kStoppedDuring));

    if (lease.kind != "publish") {
        auto recorded = co_await record_sent_context(lease.run_id, session.id, completion.context_sent);
        if (!recorded) co_return recorded;
    }
    // A run whose output still owes its block is announced once its kind has settled it.
    if (!prompts::contract_open(lease.kind, session, output)) {
        auto announced = co_await store_.transact(runs::announce_completed_in, lease.run_id);
        if (!announced) co_return std::unexpected(announced.error());
    }
    if (lease.kind == "turn") {
        auto marked = co_await store_.transact(settle_turn_marks_in, lease.run_id, session.id, completion.checkpoint);
        if (!marked) co_return marked;
    }
    auto routed = co_await route_by_kind(lease, *reset, agent, session, *compaction, output, completion, context_tokens);
    auto announced = co_await store_.transact(runs::announce_completed_in, lease.run_id);
    if (!routed) co_return routed;
    if (!announced) co_return std::unexpected(announced.error());
    co_return Result<void>{};
}

}  // namespace nubo::runner_server
