#include "shared/src/runs/run_listing.hpp"

#include "core/db/session.hpp"
#include "shared/src/runs/sessions.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace nubo::runs {

namespace {

// One query for every page: each session's newest runs, merged oldest first.
constexpr std::string_view kPages = R"sql(
    SELECT p.*, q.ord FROM unnest($1::uuid[]) WITH ORDINALITY AS q(sid, ord)
     CROSS JOIN LATERAL (
        SELECT r.id, r.session_id, r.agent_id, r.task_id, r.kind, r.status, r.fork_from,
               CASE WHEN $4 THEN '' ELSE r.prompt END AS prompt,
               CASE WHEN $4 THEN NULL ELSE r.output END AS output,
               r.error, r.timeout_secs, r.cost_usd, r.input_tokens, r.cached_input_tokens, r.output_tokens,
               r.created_at, r.started_at, r.finished_at, r.request
          FROM session_runs r
         WHERE r.session_id = q.sid AND ($2::timestamptz IS NULL OR r.created_at < $2)
         ORDER BY r.created_at DESC, r.id DESC
         LIMIT $3) p
     ORDER BY p.created_at, q.ord, p.id)sql";

// Whether a person may retry the run now: a failed run that is its session's newest, with no
// other work of its session or quest under way, and by its kind a session and quest that can
// take the retry.
const std::string kRetryFacts = R"sql(
    SELECT r.id, r.steered_into, r.interrupt,
           CASE WHEN r.status = 'queued' THEN r.waiting_for END AS waiting_for,
           CASE WHEN s.cli_session_id IS NULL THEN 'restart' ELSE 'resume' END AS retry_mode,
           COALESCE(
             r.status IN ('failed', 'timed_out')
             AND s.status <> 'archived'
             AND NULLIF(BTRIM(COALESCE(s.working_dir, ''), E' \t\r\n'), '') IS NOT NULL
             AND NOT EXISTS (SELECT 1 FROM session_runs n
                              WHERE n.session_id = r.session_id AND (n.created_at, n.id) > (r.created_at, r.id))
             AND NOT EXISTS (SELECT 1 FROM session_runs a
                              WHERE a.status IN ('queued', 'running')
                                AND (a.session_id = r.session_id OR a.task_id = r.task_id))
             AND (r.task_id IS NULL OR s.role NOT IN ('task', 'review')
                  OR NOT EXISTS (SELECT 1 FROM agent_sessions o
                                  WHERE o.task_id = r.task_id AND o.role = s.role
                                    AND (o.created_at, o.id) > (s.created_at, s.id)))
             AND CASE r.kind
                   WHEN 'turn' THEN s.role = 'main' AND r.prompt <> '/compact'
                        AND NOT EXISTS (SELECT 1 FROM agent_inbox i
                                         WHERE i.agent_id = r.agent_id AND i.status IN ('pending', 'processing'))
                        AND NOT EXISTS (SELECT 1 FROM world_events e
                                         WHERE e.run_id = r.id AND e.type = 'message.created'
                                           AND e.payload->>'retry' = 'true')
                   WHEN 'task' THEN s.role = 'task' AND s.status = 'failed' AND t.status = 'failed'
                        AND NULLIF(t.pr_url, '') IS NULL
                   WHEN 'review' THEN s.role = 'review' AND s.status = 'failed'
                        AND ()sql" + review_asked_by_hand_sql("s") + R"sql(
                             OR (t.status = 'failed' AND s.parent_session_id IS NOT NULL))
                   WHEN 'followup' THEN s.role IN ('task', 'review')
                        AND (s.status = 'completed'
                             OR (s.role = 'task' AND s.status = 'failed' AND t.status = 'failed'))
                   WHEN 'aside' THEN s.role = 'aside' AND s.status = 'failed'
                   ELSE false
                 END,
             false) AS retryable
      FROM session_runs r
      JOIN agent_sessions s ON s.id = r.session_id
      LEFT JOIN agent_tasks t ON t.id = r.task_id
     WHERE r.id = ANY($1))sql";

constexpr std::string_view kPreviousRun = R"sql(
    SELECT p.id FROM session_runs p JOIN session_runs g ON g.id = $2
     WHERE p.session_id = $1 AND p.id <> $2 AND (p.created_at, p.id) < (g.created_at, g.id)
     ORDER BY p.created_at DESC, p.id DESC
     LIMIT 1)sql";

}  // namespace

Result<std::vector<SessionRunView>> list_runs_pages_in(core::db::Session& s, const std::vector<Uuid>& sessions,
                                                       const std::optional<Timestamp>& before, std::int64_t limit,
                                                       bool brief) {
    std::vector<SessionRunView> out;
    if (sessions.empty()) return out;
    auto pages = NUBO_TRY(s.query(kPages, sessions, before, std::max<std::int64_t>(limit, 1), brief));
    if (pages.empty()) return out;
    std::vector<Uuid> ids;
    ids.reserve(pages.size());
    for (auto row : pages) {
        out.push_back(SessionRunView{.run = SessionRun::from_row(row)});
        ids.push_back(out.back().run.id);
    }

    auto facts = NUBO_TRY(s.query(kRetryFacts, ids));
    std::map<Uuid, core::db::Row> by_run;
    for (auto row : facts) by_run.emplace(row.get<Uuid>("id"), row);
    for (auto& view : out) {
        auto it = by_run.find(view.run.id);
        if (it == by_run.end()) continue;
        const auto& row = it->second;
        view.retryable = row.get<bool>("retryable");
        view.retry_mode = row.get_opt<std::string>("retry_mode");
        view.steered_into = row.get_opt<Uuid>("steered_into");
        view.interrupt = row.get<bool>("interrupt");
        view.waiting_for = row.get_opt<std::string>("waiting_for");
    }
    return out;
}

Result<std::optional<Uuid>> previous_run_id_in(core::db::Session& s, const Uuid& session_id, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kPreviousRun, session_id, run_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("id");
}

}  // namespace nubo::runs
