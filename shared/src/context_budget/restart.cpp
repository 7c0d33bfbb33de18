#include "shared/src/context_budget/restart.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/fresh_session.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/context_budget/context_budget.hpp"
#include "shared/src/context_budget/continuation.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::context_budget {

namespace {

using core::db::Session;

constexpr std::string_view kTarget = "nubo_shared::context_budget";

// The kinds of queued runs that fork a main session.
const std::vector<std::string> kForkKinds{"task", "followup", "review", "aside", "quick"};

constexpr std::string_view kLostReason =
    "The CLI could not find the conversation it was asked to continue, so Nubo started this work over in a fresh "
    "conversation from the agent's notes.";

constexpr std::string_view kQuestStatus = "SELECT status FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kSessionStatus = "SELECT status FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kRestartedSince = R"sql(
    SELECT EXISTS(SELECT 1 FROM session_runs WHERE session_id = $1 AND retry_cause = ANY($2)
                     AND COALESCE(queue_at, created_at) >= $3))sql";
constexpr std::string_view kMarkNew =
    "UPDATE session_runs SET context_path = 'recovery', context_note = $2, queue_at = $3 WHERE id = $1";
constexpr std::string_view kMarkLost = R"sql(
    UPDATE session_runs SET diagnosis = diagnosis || jsonb_build_object('reason', $2::text, 'auto_retried', true)
     WHERE id = $1 AND diagnosis IS NOT NULL)sql";
constexpr std::string_view kMarkRecovered = R"sql(
    UPDATE session_runs SET context_note = COALESCE(context_note, '{}'::jsonb) || jsonb_build_object('recovered_by', $2::text)
     WHERE id = $1)sql";
constexpr std::string_view kErrorAndResumed = "SELECT error, resumed_cli_id FROM session_runs WHERE id = $1";

struct Family {
    std::vector<std::string> searched;
    std::string_view written;
    std::string_view activity;
};

Family family_of(bool lost) {
    if (lost)
        return {{"context_recovery", "context_fresh", "session_lost"},
                "session_lost",
                "Starting fresh from notes"};
    return {{"context_recovery", "context_fresh"},
            "context_recovery",
            "Continuing in a fresh session after the context filled up"};
}

std::string text_id(const Uuid& id) { return core::to_string(id); }

}  // namespace

Result<bool> forget_lost_in(Session& s, const Lost& lost) {
    if (!lost.lost_id) return false;
    if (!NUBO_TRY(context::fresh_cli_session_in(s, lost.session.id, lost.lost_id, lost.memory))) return false;
    if (lost.session.role == "main") NUBO_TRY(runs::unfork_queued_runs_in(s, lost.session.id, kForkKinds, lost.fork_memories));
    return true;
}

Result<Restarted> restart_failed_run_in(Session& s, const RunFacts& run, const std::optional<Lost>& lost) {
    Restarted out;
    auto family = family_of(lost.has_value());
    if (!recovers(run.kind)) return out;
    if (run.retry_cause && std::ranges::find(family.searched, *run.retry_cause) != family.searched.end()) return out;

    auto session = NUBO_TRY(runs::get_session_in(s, run.session_id));
    auto agent = NUBO_TRY(agents::get_agent_in(s, run.agent_id));
    if (!session || !agent) return out;
    if (session->role == "task" && !run.task_id) return out;

    ContinuationReason reason{lost ? ContinuationReason::Kind::lost_conversation : ContinuationReason::Kind::recovery};
    auto text = NUBO_TRY(continuation_in(s, reason, *agent, *session, run));
    auto limit = budget(session->backend, session->model);
    auto bytes = static_cast<std::int64_t>(text.size());
    if (!fits_fresh(bytes, limit)) {
        core::log::warn(kTarget, "A fresh session would not fit the model either, not retrying",
                        {{"run", text_id(run.id)}, {"budget", limit}, {"bytes", bytes}});
        return out;
    }

    // The quest row before the session row, as every retry takes them.
    if (run.task_id) {
        auto quest = NUBO_TRY(s.query_opt(kQuestStatus, *run.task_id));
        if (!quest) return out;
        auto status = quest->get<std::string>("status");
        if (status == "cancelled" || (run.kind == "task" && status == "done")) return out;
    }
    auto status = NUBO_TRY(s.query_opt(kSessionStatus, run.session_id));
    if (!status || status->get<std::string>("status") == "archived") return out;
    if (NUBO_TRY(s.query_scalar<bool>(kRestartedSince, run.session_id, family.searched, run.queued_at))) return out;

    if (lost) {
        bool cleared = NUBO_TRY(forget_lost_in(s, *lost));
        if (cleared && lost->session.role == "main") out.announce = run.agent_id;
        if (!cleared && lost->session.id == run.session_id) return out;
    }
    NUBO_TRY(context::fresh_cli_session_in(s, run.session_id, std::nullopt, std::nullopt));

    runs::RunCopy copy;
    copy.kind = run.kind == "followup" ? "task" : run.kind;
    copy.prompt = text;
    copy.activity = std::string(family.activity);
    copy.retry_cause = std::string(family.written);
    copy.count_retry = true;
    auto next = NUBO_TRY(runs::clone_run_in(s, run.id, copy));
    NUBO_TRY(clarifications::transfer_clarification_resources_in(s, run.id, next.id, false));

    auto window = context::window(session->backend, session->model);
    nlohmann::json note = {{"recovers", text_id(run.id)},
                           {"budget", limit},
                           {"window", window ? nlohmann::json(*window) : nlohmann::json()},
                           {"prompt_tokens", context::estimated_tokens(0, bytes)}};
    NUBO_TRY(s.exec(kMarkNew, next.id, note, run.queued_at));
    if (lost)
        NUBO_TRY(s.exec(kMarkLost, run.id, kLostReason));
    else
        NUBO_TRY(s.exec(kMarkRecovered, run.id, text_id(next.id)));

    // Queued and told in the restart's own transaction, so a queued restart is never reported
    // as a failure and its event is never lost.
    bool compacting = false;
    if (!lost && run.kind == "task" && run.fork_from && !context::compact_unsupported(session->backend)) {
        nlohmann::json payload = {{"origin", "fork_failed"}, {"failed_run_id", text_id(run.id)}};
        auto asked = NUBO_TRY(context::request_compact_in(s, *agent, payload));
        compacting = asked.outcome != context::CompactRequest::Outcome::refused;
        if (compacting) out.announce = run.agent_id;
    }

    nlohmann::json payload = {{"task_id", run.task_id ? nlohmann::json(text_id(*run.task_id)) : nlohmann::json()},
                              {"session_id", text_id(run.session_id)},
                              {"failed_run_id", text_id(run.id)},
                              {"retry_run_id", text_id(next.id)},
                              {"fresh", true},
                              {"quiet", true}};
    if (lost) {
        payload["cause"] = "cli_error";
        payload["reason"] = kLostReason;
        payload["failure"] = "session_missing";
    } else {
        payload["cause"] = "context_recovery";
        payload["compacting"] = compacting;
        payload["context_path"] = "recovery";
    }
    auto event = events::NewEvent::make("run.retrying");
    event.agent_id = run.agent_id;
    event.session_id = run.session_id;
    event.run_id = next.id;
    event.task_id = run.task_id;
    event.payload = std::move(payload);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));

    core::log::info(kTarget, "Continuing once in a fresh session",
                    {{"agent", text_id(run.agent_id)},
                     {"failed_run", text_id(run.id)},
                     {"run", text_id(next.id)},
                     {"kind", *copy.kind},
                     {"cause", family.written}});
    out.run = next.id;
    return out;
}

core::Task<Result<std::optional<Uuid>>> restart_failed_run(const world::WorldStore& store, RunFacts run,
                                                           std::optional<Lost> lost) {
    auto done = co_await store.transact(restart_failed_run_in, run, lost);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_await context::announce_context_after(store, done->announce);
    co_return done->run;
}

Result<Restarted> recover_overflow_in(Session& s, const Uuid& run, bool overflowed) {
    if (!overflowed) return Restarted{};
    auto facts = NUBO_TRY(run_facts_in(s, run));
    if (!facts) return Restarted{};
    return restart_failed_run_in(s, *facts, std::nullopt);
}

core::Task<Result<std::optional<Uuid>>> recover_overflow(const world::WorldStore& store, Uuid run, bool overflowed) {
    if (!overflowed) co_return std::nullopt;
    auto done = co_await store.transact(recover_overflow_in, run, overflowed);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_await context::announce_context_after(store, done->announce);
    co_return done->run;
}

Result<StartedOver> start_over_lost_session_in(Session& s, const Uuid& run_id) {
    StartedOver out;
    auto failure = NUBO_TRY(s.query_opt(kErrorAndResumed, run_id));
    auto run = NUBO_TRY(run_facts_in(s, run_id));
    if (!run || !failure) return out;
    auto error = failure->get_opt<std::string>("error").value_or("");
    auto resumed = failure->get_opt<std::string>("resumed_cli_id");

    static const std::vector<std::string> kFreshCauses{"context_fresh", "context_recovery", "session_lost"};
    if (run->retry_cause && std::ranges::find(kFreshCauses, *run->retry_cause) != kFreshCauses.end()) return out;
    if (run->kind != "turn" && !recovers(run->kind)) return out;
    if (!cli_errors::is_session_missing(error)) return out;

    auto agent = NUBO_TRY(agents::get_agent_in(s, run->agent_id));
    auto own = NUBO_TRY(runs::get_session_in(s, run->session_id));
    if (!agent || !own || own->status == "archived") return out;

    // The session whose conversation the run resumed, in the order the schema picks it.
    std::optional<runs::AgentSession> target;
    if (run->fork_from) {
        target = NUBO_TRY(runs::get_session_in(s, *run->fork_from));
    } else if (own->cli_session_id) {
        target = own;
    } else if (own->role == "quick" && own->parent_session_id) {
        target = NUBO_TRY(runs::get_session_in(s, *own->parent_session_id));
    }
    if (!target) return out;
    bool target_is_own = target->id == own->id;

    std::optional<std::string> lost_id;
    if (resumed) {
        auto named = cli_errors::lost_session_id(error);
        if ((!named || *named == *resumed) && target->cli_session_id == resumed && target->status != "archived")
            lost_id = resumed;
    }
    if (target_is_own && !lost_id) return out;

    Lost lost;
    lost.session = *target;
    lost.lost_id = lost_id;
    if (lost_id && target->role == "main") {
        lost.memory = NUBO_TRY(conversations::fresh_start_memory_in(
            s, *agent, context::lost_intro(agent->name, target->backend, false)));
        lost.fork_memories = NUBO_TRY(conversations::queued_fork_memories_in(s, target->id, agent->id, kForkKinds,
                                                                              context::FreshWhy::lost));
    }

    if (run->kind == "turn") {
        if (!NUBO_TRY(forget_lost_in(s, lost))) return out;
        core::log::info(kTarget, "CLI session was lost, the next turn starts fresh from notes",
                        {{"agent", text_id(agent->id)}, {"session", text_id(target->id)}});
        out.outcome = StartedOver::Outcome::reset;
        out.announce = agent->id;
        return out;
    }
    auto restarted = NUBO_TRY(restart_failed_run_in(s, *run, lost));
    if (!restarted.run) return out;
    out.outcome = StartedOver::Outcome::restarted;
    out.run = restarted.run;
    out.announce = restarted.announce;
    return out;
}

core::Task<Result<StartedOver>> start_over_lost_session(const world::WorldStore& store, Uuid run) {
    auto done = co_await store.transact(start_over_lost_session_in, run);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_await context::announce_context_after(store, done->announce);
    co_return std::move(*done);
}

}  // namespace nubo::context_budget
