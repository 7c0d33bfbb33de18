#include "shared/src/runners/closed_task.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <string_view>

namespace nubo::runners {

namespace {

constexpr double kShortWaitSecs = 3600;
constexpr double kDoneWaitSecs = 259200;
constexpr double kFailedWaitSecs = 604800;

// A quest that is gone counts as "deleted"; without any time it has been idle for ever.
constexpr std::string_view kClosedTasks = R"sql(
    SELECT id, status, idle_since FROM (
        SELECT i.id, COALESCE(t.status, 'deleted') AS status,
               GREATEST(t.updated_at, (SELECT MAX(COALESCE(r.finished_at, r.created_at))
                                         FROM session_runs r WHERE r.task_id = i.id)) AS idle_since
          FROM (SELECT DISTINCT unnest($1::uuid[]) AS id) i
          JOIN world_runners w ON w.id = $2
          LEFT JOIN agent_tasks t ON t.id = i.id
          LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
         WHERE (t.id IS NULL OR a.owner_user_id = w.owner_user_id OR a.runner_id = w.id
                OR (t.assigned_agent_id IS NULL AND t.user_id = w.owner_user_id))
           AND NOT EXISTS (SELECT 1 FROM session_runs r WHERE r.task_id = i.id AND r.status IN ('queued', 'running'))
      ) q
     WHERE status IN ('deleted', 'cancelled', 'done', 'failed')
       AND (idle_since IS NULL
            OR idle_since < NOW() - make_interval(secs => CASE status WHEN 'done' THEN $4
                                                                      WHEN 'failed' THEN $5
                                                                      ELSE $3 END))
     ORDER BY idle_since NULLS FIRST, id)sql";

}  // namespace

ClosedTask ClosedTask::read_json(core::json::Reader& r) {
    ClosedTask t;
    t.id = r.required<Uuid>("id");
    t.status = r.required<std::string>("status");
    t.idle_since = r.optional<Timestamp>("idle_since");
    return t;
}

void ClosedTask::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("status", status).field("idle_since", idle_since);
}

PrefixMatch PrefixMatch::read_json(core::json::Reader& r) {
    PrefixMatch m;
    m.prefix = r.required<std::string>("prefix");
    m.id = r.required<Uuid>("id");
    return m;
}

void PrefixMatch::write_json(core::json::ObjectWriter& w) const { w.field("prefix", prefix).field("id", id); }

ClosedTasks ClosedTasks::read_json(core::json::Reader& r) {
    ClosedTasks t;
    t.closed = r.defaulted<std::vector<Uuid>>("closed");
    t.entries = r.defaulted<std::vector<ClosedTask>>("entries");
    t.closed_sessions = r.defaulted<std::vector<Uuid>>("closed_sessions");
    t.quests = r.defaulted<std::vector<PrefixMatch>>("quests");
    return t;
}

void ClosedTasks::write_json(core::json::ObjectWriter& w) const {
    w.field("closed", closed).field("entries", entries).field("closed_sessions", closed_sessions).field("quests", quests);
}

Result<std::vector<ClosedTask>> closed_tasks_in(core::db::Session& s, const std::vector<Uuid>& tasks,
                                                const Uuid& runner_id, bool pressure) {
    std::vector<ClosedTask> out;
    if (tasks.empty()) return out;
    auto rows = NUBO_TRY(s.query(kClosedTasks, tasks, runner_id, kShortWaitSecs,
                                 pressure ? kShortWaitSecs : kDoneWaitSecs,
                                 pressure ? kShortWaitSecs : kFailedWaitSecs));
    for (auto row : rows)
        out.push_back({row.get<Uuid>("id"), row.get<std::string>("status"), row.get_opt<Timestamp>("idle_since")});
    return out;
}

}  // namespace nubo::runners
