#include "shared/src/runs/runs.hpp"

#include "core/db/pool.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"

#include <string>

namespace nubo::runs {

const std::string_view kRunColumns =
    "id, session_id, agent_id, task_id, kind, status, fork_from, prompt, output, error, timeout_secs, cost_usd, "
    "input_tokens, cached_input_tokens, output_tokens, created_at, started_at, finished_at, request";

namespace {

// Every other column takes its default; the schema fills in the device and a quest's time limit.
const std::string kCreateRun = std::string(R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, fork_from, prompt, timeout_secs,
                              started_at, request)
    VALUES ($1, $2, $3, $4, $5, $6, $7, $8, CASE WHEN $5 = 'running' THEN NOW() END, $9)
    RETURNING )sql") + std::string(kRunColumns);

// The copy keeps the source's session, quest, time limit and nudge, never its fork.
const std::string kCloneRun = std::string(R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, timeout_secs, nudge, kind, status, fork_from, prompt,
                              activity, retry_cause, not_before, request)
    SELECT session_id, agent_id, task_id, timeout_secs, nudge, COALESCE($2, kind), 'queued', $3, $4, $5, $6, $7,
           CASE WHEN $8 THEN COALESCE(request, '{}'::jsonb)
                             || jsonb_build_object('retry', COALESCE((request->>'retry')::int, 0) + 1)
                ELSE request END
      FROM session_runs WHERE id = $1
    RETURNING )sql") + std::string(kRunColumns);

constexpr std::string_view kMarkRetried = "UPDATE session_runs SET retried_as = $2 WHERE id = $1";

const std::string kGetRun = "SELECT " + std::string(kRunColumns) + " FROM session_runs WHERE id = $1";

// Every record column but the request, which a listing leaves out.
constexpr std::string_view kAgentRuns = R"sql(
    SELECT id, session_id, agent_id, task_id, kind, status, fork_from, prompt, output, error, timeout_secs, cost_usd,
           input_tokens, cached_input_tokens, output_tokens, created_at, started_at, finished_at
    FROM session_runs WHERE agent_id = $1 ORDER BY created_at DESC LIMIT $2)sql";

constexpr std::string_view kRunText = "SELECT prompt, output FROM session_runs WHERE id = $1";

constexpr std::string_view kRunEvents =
    "SELECT * FROM session_run_events WHERE run_id = $1 AND id > COALESCE($2, 0) ORDER BY id LIMIT $3";

constexpr std::string_view kLastRun =
    "SELECT id FROM session_runs WHERE session_id = $1 ORDER BY created_at DESC, id DESC LIMIT 1";

constexpr std::string_view kSetActivity =
    "UPDATE session_runs SET activity = $2 WHERE id = $1 AND activity IS DISTINCT FROM $2";

const std::string kLatestReviewOutput = R"sql(
    SELECT r.output FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
     WHERE s.parent_session_id = $1 AND s.role = 'review' AND r.kind = 'review'
       AND (r.status = 'completed' OR r.cause = 'no_verdict')
       AND NOT )sql" + review_asked_by_hand_sql("s") + R"sql(
       AND r.created_at > COALESCE((SELECT MAX(w.created_at) FROM session_runs w
                                     WHERE w.session_id = $1 AND w.kind IN ('task', 'followup')
                                       AND NOT w.unchanged_work), '-infinity')
     ORDER BY r.created_at DESC, r.id DESC
     LIMIT 1)sql";

// The quest's own runs, and those of its sessions.
constexpr std::string_view kQuestWork =
    " r.kind IN ('task', 'followup', 'review', 'publish')"
    " AND (r.task_id = $1 OR r.session_id IN (SELECT id FROM agent_sessions WHERE task_id = $1))";

const std::string kCancelQueued =
    "UPDATE session_runs r SET status = 'cancelled', error = $2, finished_at = NOW() WHERE r.status = 'queued' AND" +
    std::string(kQuestWork);

const std::string kListRunning = "SELECT r.id FROM session_runs r WHERE r.status = 'running' AND" +
                                  std::string(kQuestWork) + " ORDER BY r.created_at";

// A quick chat without a conversation of its own forks its parent.
constexpr std::string_view kUnfork = R"sql(
    WITH changed AS (
        UPDATE session_runs r SET fork_from = NULL, prompt = $3 || E'\n\n' || r.prompt
          FROM agent_sessions q
         WHERE q.id = r.session_id AND r.status = 'queued' AND r.kind = ANY($2) AND q.backend = $4
           AND (r.fork_from = $1
                OR (r.kind = 'quick' AND r.fork_from IS NULL AND q.role = 'quick'
                    AND q.parent_session_id = $1 AND q.cli_session_id IS NULL))
        RETURNING r.session_id)
    UPDATE agent_sessions SET usage_baseline = '{}'::jsonb
     WHERE id IN (SELECT session_id FROM changed) AND cli_session_id IS NULL)sql";

constexpr std::string_view kAgentOfRun = "SELECT agent_id FROM session_runs WHERE id = $1";

}  // namespace

SessionRun SessionRun::from_row(const core::db::Row& row) {
    SessionRun r;
    r.id = row.get<Uuid>("id");
    r.session_id = row.get<Uuid>("session_id");
    r.agent_id = row.get<Uuid>("agent_id");
    r.task_id = row.get_opt<Uuid>("task_id");
    r.kind = row.get<std::string>("kind");
    r.status = row.get<std::string>("status");
    r.fork_from = row.get_opt<Uuid>("fork_from");
    r.prompt = row.get<std::string>("prompt");
    r.output = row.get_opt<std::string>("output");
    r.error = row.get_opt<std::string>("error");
    r.timeout_secs = row.get<std::int32_t>("timeout_secs");
    r.cost_usd = row.get<double>("cost_usd");
    r.input_tokens = row.get<std::int64_t>("input_tokens");
    r.cached_input_tokens = row.get<std::int64_t>("cached_input_tokens");
    r.output_tokens = row.get<std::int64_t>("output_tokens");
    r.created_at = row.get<Timestamp>("created_at");
    r.started_at = row.get_opt<Timestamp>("started_at");
    r.finished_at = row.get_opt<Timestamp>("finished_at");
    r.request = row.get_if_selected<nlohmann::json>("request");
    return r;
}

void SessionRun::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("session_id", session_id)
        .field("agent_id", agent_id)
        .field("task_id", task_id)
        .field("kind", kind)
        .field("status", status)
        .field("fork_from", fork_from)
        .field("prompt", prompt)
        .field("output", output)
        .field("error", error)
        .field("timeout_secs", timeout_secs)
        .field("cost_usd", cost_usd)
        .field("input_tokens", input_tokens)
        .field("cached_input_tokens", cached_input_tokens)
        .field("output_tokens", output_tokens)
        .field("created_at", created_at)
        .field("started_at", started_at)
        .field("finished_at", finished_at)
        .field("request", request);
}

void SessionRunView::write_json(core::json::ObjectWriter& w) const {
    run.write_json(w);
    w.field("retryable", retryable)
        .field("retry_mode", retry_mode)
        .field("steered_into", steered_into)
        .field("interrupt", interrupt)
        .field("waiting_for", waiting_for);
}

RunEvent RunEvent::from_row(const core::db::Row& row) {
    RunEvent e;
    e.id = row.get<std::int64_t>("id");
    e.run_id = row.get<Uuid>("run_id");
    e.kind = row.get<std::string>("kind");
    e.tool = row.get_opt<std::string>("tool");
    e.body = row.get<std::string>("body");
    e.created_at = row.get<Timestamp>("created_at");
    return e;
}

void RunEvent::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("run_id", run_id)
        .field("kind", kind)
        .field("tool", tool)
        .field("body", body)
        .field("created_at", created_at);
}

void RetriedRun::write_json(core::json::ObjectWriter& w) const {
    w.field("run", run).field("retry_mode", retry_mode);
}

Result<SessionRun> create_run_in(core::db::Session& s, const NewRun& n) {
    std::optional<nlohmann::json> request;
    if (n.request) request = n.request->value();
    auto row = NUBO_TRY(s.query_one(kCreateRun, n.session_id, n.agent_id, n.task_id, n.kind, n.status, n.fork_from,
                                    n.prompt, n.timeout_secs, request));
    return SessionRun::from_row(row);
}

core::Task<Result<SessionRun>> create_run(const world::WorldStore& store, NewRun run) {
    auto insert = [&run](core::db::Conn& c) { return create_run_in(c, run); };
    co_return co_await store.pool().with(insert);
}

Result<SessionRun> clone_run_in(core::db::Session& s, const Uuid& source, const RunCopy& c) {
    auto row = NUBO_TRY(s.query_one(kCloneRun, source, c.kind, c.fork_from, c.prompt, c.activity, c.retry_cause,
                                    c.not_before, c.count_retry));
    auto copy = SessionRun::from_row(row);
    NUBO_TRY(s.exec(kMarkRetried, source, copy.id));
    return copy;
}

Result<std::optional<SessionRun>> get_run_in(core::db::Session& s, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kGetRun, run_id));
    if (!row) return std::optional<SessionRun>{};
    return SessionRun::from_row(*row);
}

Result<std::vector<SessionRun>> list_agent_runs_in(core::db::Session& s, const Uuid& agent_id, std::int64_t limit) {
    std::vector<SessionRun> out;
    for (const auto& row : NUBO_TRY(s.query(kAgentRuns, agent_id, limit))) out.push_back(SessionRun::from_row(row));
    return out;
}

Result<std::optional<RunText>> run_text_in(core::db::Session& s, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kRunText, run_id));
    if (!row) return std::optional<RunText>{};
    return RunText{row->get<std::string>("prompt"), row->get_opt<std::string>("output")};
}

Result<std::vector<RunEvent>> run_events_in(core::db::Session& s, const Uuid& run_id, const std::optional<std::int64_t>& after,
                                            std::int64_t limit) {
    std::vector<RunEvent> out;
    for (const auto& row : NUBO_TRY(s.query(kRunEvents, run_id, after, limit))) out.push_back(RunEvent::from_row(row));
    return out;
}

Result<std::optional<Uuid>> last_run_id_in(core::db::Session& s, const Uuid& session_id) {
    auto row = NUBO_TRY(s.query_opt(kLastRun, session_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("id");
}

Result<void> set_run_activity_in(core::db::Session& s, const SessionRun& run, std::string_view activity) {
    if (NUBO_TRY(s.exec(kSetActivity, run.id, activity)) == 0) return {};
    auto event = events::NewEvent::make("run.activity");
    event.agent_id = run.agent_id;
    event.session_id = run.session_id;
    event.run_id = run.id;
    event.task_id = run.task_id;
    event.payload = {{"text", activity},
                     {"run_kind", run.kind},
                     {"task_id", run.task_id ? nlohmann::json(core::to_string(*run.task_id)) : nlohmann::json()}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<std::optional<std::string>> latest_review_output_in(core::db::Session& s, const Uuid& task_session) {
    auto row = NUBO_TRY(s.query_opt(kLatestReviewOutput, task_session));
    if (!row) return std::optional<std::string>{};
    return row->get_opt<std::string>("output");
}

Result<HaltedRuns> halt_task_runs_in(core::db::Session& s, const Uuid& quest, std::string_view error) {
    HaltedRuns out;
    out.cancelled = NUBO_TRY(s.exec(kCancelQueued, quest, error));
    auto rows = NUBO_TRY(s.query(kListRunning, quest));
    for (auto row : rows) out.running.push_back(row.get<Uuid>("id"));
    return out;
}

Result<void> unfork_queued_runs_in(core::db::Session& s, const Uuid& session_id, const std::vector<std::string>& kinds,
                                   const std::vector<ForkMemory>& memories) {
    for (const auto& m : memories) NUBO_TRY(s.exec(kUnfork, session_id, kinds, m.memory, m.backend));
    return {};
}

Result<std::optional<Uuid>> agent_of_run_in(core::db::Session& s, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kAgentOfRun, run_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("agent_id");
}

}  // namespace nubo::runs
