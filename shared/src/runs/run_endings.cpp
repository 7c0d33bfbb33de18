#include "shared/src/runs/run_endings.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>
#include <vector>

namespace nubo::runs {

namespace {

using run_causes::Cause;
using run_causes::Diagnosis;

// "Session started: " lines are the back-end's own opening, neither a step nor last words.
constexpr std::string_view kRunFacts = R"sql(
    SELECT r.task_id,
           COALESCE(ROUND(EXTRACT(EPOCH FROM COALESCE(r.finished_at, NOW()) - COALESCE(r.started_at, r.created_at))),
                    0)::int8 AS duration_secs,
           (SELECT COUNT(*) FROM session_run_events e
             WHERE e.run_id = r.id AND e.kind IN ('text', 'tool')
               AND NOT starts_with(e.body, 'Session started: ')) AS turns
      FROM session_runs r WHERE r.id = $1)sql";

constexpr std::string_view kLastWords = R"sql(
    SELECT body FROM session_run_events
     WHERE run_id = $1 AND kind IN ('text', 'error', 'result') AND NOT starts_with(body, 'Session started: ')
     ORDER BY id DESC LIMIT 3)sql";

constexpr std::string_view kRetriedFor =
    "SELECT EXISTS (SELECT 1 FROM session_runs WHERE task_id = $1 AND retry_cause = $2)";

constexpr std::string_view kStoreDiagnosis = "UPDATE session_runs SET cause = $2, diagnosis = $3 WHERE id = $1";

constexpr std::string_view kAnnounced =
    "SELECT EXISTS (SELECT 1 FROM world_events WHERE run_id = $1 AND type = ANY($2))";
const std::vector<std::string> kEndEvents = {"run.completed", "run.failed", "run.timed_out"};

constexpr std::string_view kLockCompleted = R"sql(
    SELECT agent_id, session_id, task_id, cost_usd FROM session_runs
     WHERE id = $1 AND status = 'completed' FOR UPDATE)sql";

constexpr std::string_view kFailCompleted = R"sql(
    UPDATE session_runs SET status = 'failed', error = $2, cause = $3, diagnosis = $4
     WHERE id = $1 AND status = 'completed'
    RETURNING agent_id, session_id, task_id)sql";

constexpr std::string_view kRunKind = "SELECT kind FROM session_runs WHERE id = $1";

constexpr std::string_view kTidyFailedTurns = R"sql(
    DELETE FROM session_runs r USING agent_sessions s
     WHERE s.id = r.session_id AND s.role = 'main' AND r.kind = 'turn' AND r.status IN ('failed', 'timed_out')
       AND ($1::uuid IS NULL OR r.agent_id = $1)
       AND r.created_at < NOW() - make_interval(hours => $2::int)
       AND COALESCE(r.input_tokens, 0) + COALESCE(r.cached_input_tokens, 0) + COALESCE(r.output_tokens, 0) = 0
       AND COALESCE(r.cost_usd, 0) = 0
       AND NULLIF(BTRIM(COALESCE(r.output, ''), E' \t\r\n'), '') IS NULL
       AND EXISTS (SELECT 1 FROM session_runs newer
                    WHERE newer.session_id = r.session_id AND newer.created_at > r.created_at))sql";

constexpr std::string_view kNoReport =
    "It ended without the report block, even after Nubo reminded it twice to finish and write one.";
constexpr std::string_view kNoVerdict =
    "It ended without a verdict, even after Nubo asked it once to finish and give one.";

// A completed run whose reminders ran out: its diagnosis stored and the run failed, together.
Result<void> fail_without_block(core::db::Session& s, const Uuid& run_id, const std::string& output, bool verdict) {
    auto kind = NUBO_TRY(s.query_scalar<std::string>(kRunKind, run_id));
    RunEndText end;
    end.output = output;
    auto diagnosis = NUBO_TRY(record_run_end_in(s, run_id, kind, end));
    diagnosis.cause = verdict ? Cause::no_verdict : Cause::no_report;
    auto message = verdict ? kNoVerdict : kNoReport;
    diagnosis.reason = std::string(message);
    NUBO_TRY(fail_completed_run_in(s, run_id, message, diagnosis, kind));
    return {};
}

}  // namespace

Result<Diagnosis> record_run_end_in(core::db::Session& s, const Uuid& run_id, std::string_view kind,
                                    const RunEndText& end) {
    auto facts = NUBO_TRY(s.query_one(kRunFacts, run_id));
    auto task_id = facts.get_opt<Uuid>("task_id");
    auto turns = facts.get<std::int64_t>("turns");
    auto rows = NUBO_TRY(s.query(kLastWords, run_id));
    std::vector<std::string> last_words;
    for (auto row : rows) last_words.push_back(row.get<std::string>("body"));
    std::ranges::reverse(last_words);

    run_causes::RunEnd ended{.kind = kind, .output = end.output, .tail = end.error, .turns = turns,
                             .timed_out = end.timed_out};
    auto d = run_causes::diagnose(ended);
    d.duration_secs = facts.get<std::int64_t>("duration_secs");

    std::vector<std::string> lines;
    if (end.error) {
        lines = std::move(last_words);
        lines.emplace_back(cli_errors::details_of(*end.error));
    } else if (!core::text::is_blank(end.output)) {
        lines.push_back(end.output);
    } else {
        lines = std::move(last_words);
    }
    d.tail = run_causes::tail_text(lines);

    if (task_id) d.auto_retried = NUBO_TRY(s.query_scalar<bool>(kRetriedFor, *task_id, run_causes::as_str(d.cause)));
    NUBO_TRY(s.exec(kStoreDiagnosis, run_id, run_causes::as_str(d.cause), d.to_json()));
    return d;
}

Result<bool> run_end_announced_in(core::db::Session& s, const Uuid& run_id) {
    return s.query_scalar<bool>(kAnnounced, run_id, kEndEvents);
}

Result<bool> announce_completed_in(core::db::Session& s, const Uuid& run_id) {
    auto run = NUBO_TRY(s.query_opt(kLockCompleted, run_id));
    if (!run) return false;
    if (NUBO_TRY(run_end_announced_in(s, run_id))) return false;
    auto event = events::NewEvent::make("run.completed");
    event.agent_id = run->get<Uuid>("agent_id");
    event.session_id = run->get<Uuid>("session_id");
    event.run_id = run_id;
    event.task_id = run->get_opt<Uuid>("task_id");
    event.payload = {{"cost_usd", run->get<double>("cost_usd")}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return true;
}

Result<bool> fail_completed_run_in(core::db::Session& s, const Uuid& run_id, std::string_view error,
                                   const Diagnosis& diagnosis, std::string_view kind) {
    auto run = NUBO_TRY(s.query_opt(kFailCompleted, run_id, error, run_causes::as_str(diagnosis.cause),
                                    diagnosis.to_json()));
    if (!run) return false;
    if (NUBO_TRY(run_end_announced_in(s, run_id))) return true;

    auto session_id = run->get<Uuid>("session_id");
    auto task_id = run->get_opt<Uuid>("task_id");
    auto payload = cli_errors::failure_payload(task_id, error, session_id, kind);
    diagnosis.merge_into(payload);
    // Quiet: a run failed here never counts towards the throttle of repeated failures.
    payload["quiet"] = true;
    auto event = events::NewEvent::make("run.failed");
    event.agent_id = run->get<Uuid>("agent_id");
    event.session_id = session_id;
    event.run_id = run_id;
    event.task_id = task_id;
    event.payload = std::move(payload);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return true;
}

core::Task<Result<NudgeOutcome>> settle_missing(const world::WorldStore& store, Uuid run_id, Uuid session_id,
                                                std::string output, bool verdict) {
    auto nudge = verdict ? Nudge::verdict : Nudge::report;
    std::optional<std::string> no_prompt;
    auto outcome = co_await store.transact(nudge_missing_with_in, session_id, nudge, no_prompt, false, run_id);
    if (!outcome) co_return outcome;
    if (outcome->kind != NudgeOutcome::Kind::exhausted) {
        auto announced = co_await store.transact(announce_completed_in, run_id);
        if (!announced) co_return std::unexpected(std::move(announced).error());
        co_return outcome;
    }
    auto failed = co_await store.transact(fail_without_block, run_id, output, verdict);
    if (!failed) co_return std::unexpected(std::move(failed).error());
    co_return outcome;
}

Result<std::uint64_t> tidy_failed_turns_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                           std::int32_t hours) {
    return s.exec(kTidyFailedTurns, agent_id, hours);
}

}  // namespace nubo::runs
