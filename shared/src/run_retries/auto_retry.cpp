#include "shared/src/run_retries/auto_retry.hpp"

#include "core/db/session.hpp"
#include "core/time.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/context_budget/restart.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

namespace nubo::run_retries {

namespace {

using core::db::Session;
using run_causes::Cause;

constexpr std::string_view kFailedRun =
    "SELECT session_id, agent_id, task_id, kind, prompt, fork_from FROM session_runs WHERE id = $1";
constexpr std::string_view kLockQuest = "SELECT status FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kRetriedFor =
    "SELECT EXISTS(SELECT 1 FROM session_runs WHERE task_id = $1 AND retry_cause = $2)";
constexpr std::string_view kLockSession =
    "SELECT status, cli_session_id, plan_state, asked_by FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kGotAnswers =
    "SELECT EXISTS(SELECT 1 FROM agent_messages WHERE run_id = $1 AND meta ? 'answers')";
constexpr std::string_view kRecordPreworkRetry = R"sql(
    UPDATE agent_sessions
       SET asked_by = jsonb_set(asked_by, '{before_big_work_retry}', to_jsonb($2::text)), updated_at = NOW()
     WHERE id = $1 AND asked_by->>'before_big_work_phase' IN ('pending', 'planning'))sql";
constexpr std::string_view kReactivate = "UPDATE agent_sessions SET status = 'active', updated_at = NOW() WHERE id = $1";

constexpr std::string_view kHiccup = "Trying again after a hiccup";
constexpr std::string_view kAfterUpdate = "Picking up after the update";

std::string text_id(const Uuid& id) { return core::to_string(id); }

}  // namespace

Result<std::optional<Uuid>> transient_retry_in(Session& s, const Uuid& run, const run_causes::Diagnosis& diagnosis) {
    const std::optional<Uuid> none;
    auto row = NUBO_TRY(s.query_opt(kFailedRun, run));
    if (!row) return none;
    auto task = row->get<std::optional<Uuid>>("task_id");
    auto kind = row->get<std::string>("kind");
    if (!task || (kind != "task" && kind != "review" && kind != "followup")) return none;
    auto session_id = row->get<Uuid>("session_id");
    auto agent_id = row->get<Uuid>("agent_id");

    auto quest = NUBO_TRY(s.query_opt(kLockQuest, *task));
    if (!quest) return none;
    auto quest_status = quest->get<std::string>("status");
    if (quest_status == "done" || quest_status == "cancelled") return none;

    const bool update = diagnosis.for_update();
    const auto cause = std::string(as_str(diagnosis.cause));
    if (!update && NUBO_TRY(s.query_scalar<bool>(kRetriedFor, *task, cause))) return none;

    auto session = NUBO_TRY(s.query_opt(kLockSession, session_id));
    if (!session || session->get<std::string>("status") == "archived") return none;
    const bool resumable = session->get<std::optional<std::string>>("cli_session_id").has_value();
    if (kind == "followup" && !resumable) return none;
    auto asked_by = session->get<std::optional<nlohmann::json>>("asked_by");
    auto plan_state = session->get<std::optional<std::string>>("plan_state");

    runs::RunCopy copy;
    if (diagnosis.cause == Cause::cli_error && kind != "review" && resumable) {
        copy.kind = "followup";
        copy.prompt = std::string(update ? kUpdateResumePrompt : kInterruptionResumePrompt);
    } else {
        copy.kind = kind;
        copy.prompt = row->get<std::string>("prompt");
        copy.fork_from = row->get<std::optional<Uuid>>("fork_from");
    }

    bool prework_retry = false;
    if (quests::single_prework_phase(asked_by))
        prework_retry = kind == "task" || plan_state == "planning" || quests::single_prework_retry(asked_by, run) ||
                        NUBO_TRY(s.query_scalar<bool>(kGotAnswers, run));

    // The retry time is taken once, so the copy and its event agree.
    const auto retry_at = diagnosis.retry_at(core::now());
    copy.activity = std::string(update ? kAfterUpdate : kHiccup);
    copy.retry_cause = update ? std::string("update") : cause;
    copy.not_before = retry_at;
    copy.count_retry = !update;
    auto next = NUBO_TRY(runs::clone_run_in(s, run, copy));

    if (prework_retry) NUBO_TRY(s.exec(kRecordPreworkRetry, session_id, text_id(next.id)));
    NUBO_TRY(clarifications::transfer_clarification_resources_in(s, run, next.id, false));
    NUBO_TRY(s.exec(kReactivate, session_id));

    // Appended in the retry's own transaction: a queued retry is never reported as a failure.
    nlohmann::json payload = {{"task_id", text_id(*task)},
                              {"session_id", text_id(session_id)},
                              {"failed_run_id", text_id(run)},
                              {"retry_run_id", text_id(next.id)},
                              {"retry_at", core::to_rfc3339(retry_at)},
                              {"quiet", true}};
    diagnosis.merge_into(payload);
    auto event = events::NewEvent::make("run.retrying");
    event.agent_id = agent_id;
    event.session_id = session_id;
    event.run_id = next.id;
    event.task_id = task;
    event.payload = std::move(payload);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return std::optional<Uuid>(next.id);
}

core::Task<Result<std::optional<Uuid>>> auto_retry(const world::WorldStore& store, Uuid run,
                                                   run_causes::Diagnosis diagnosis) {
    if (diagnosis.cause == Cause::cli_error && diagnosis.failure == "context_too_long")
        co_return co_await context_budget::recover_overflow(store, run, true);
    if (diagnosis.cause == Cause::cli_error && diagnosis.failure == "session_missing") {
        auto started = co_await context_budget::start_over_lost_session(store, run);
        if (!started) co_return std::unexpected(std::move(started.error()));
        co_return started->run;
    }
    if (!diagnosis.transient() || diagnosis.auto_retried) co_return std::nullopt;
    co_return co_await store.transact(transient_retry_in, run, diagnosis);
}

}  // namespace nubo::run_retries
