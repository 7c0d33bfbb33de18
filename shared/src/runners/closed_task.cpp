#include "shared/src/runners/closed_task.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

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

// Who may ask about a quest: the owner of its agent, the device its agent is placed on, or, for an
// unassigned quest, the person who made it.
constexpr std::string_view kPrefixQuests = R"sql(
    SELECT p.prefix, MIN(t.id::text)::uuid AS id
      FROM unnest($1::text[], $2::uuid[], $3::uuid[]) AS p(prefix, low, high)
      JOIN world_runners w ON w.id = $4
      JOIN agent_tasks t ON t.id BETWEEN p.low AND p.high
      LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE a.owner_user_id = w.owner_user_id OR a.runner_id = w.id
        OR (t.assigned_agent_id IS NULL AND t.user_id = w.owner_user_id)
     GROUP BY p.prefix
    HAVING COUNT(*) = 1)sql";

constexpr std::string_view kClosedSessions = R"sql(
    SELECT id FROM (
        SELECT i.id, s.id AS found, s.role, s.status,
               GREATEST(s.updated_at, (SELECT MAX(COALESCE(r.finished_at, r.created_at))
                                         FROM session_runs r WHERE r.session_id = i.id)) AS idle_since
          FROM (SELECT DISTINCT unnest($1::uuid[]) AS id) i
          JOIN world_runners w ON w.id = $2
          LEFT JOIN agent_sessions s ON s.id = i.id
          LEFT JOIN agent_profiles a ON a.id = s.agent_id
         WHERE (s.id IS NULL OR a.owner_user_id = w.owner_user_id OR s.runner_id = w.id)
           AND NOT EXISTS (SELECT 1 FROM session_runs r
                            WHERE r.session_id = i.id AND r.status IN ('queued', 'running'))
      ) q
     WHERE (idle_since IS NULL OR idle_since < NOW() - INTERVAL '3600 seconds')
       AND (found IS NULL
            OR (role IN ('direct', 'quick') AND status = 'archived')
            OR (role = 'direct' AND (idle_since IS NULL OR idle_since < NOW() - INTERVAL '259200 seconds'))))sql";

constexpr std::string_view kIdleTasks = R"sql(
    SELECT t.id
      FROM (SELECT DISTINCT unnest($1::uuid[]) AS id) i
      JOIN world_runners w ON w.id = $2
      JOIN agent_tasks t ON t.id = i.id
      LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE (a.owner_user_id = w.owner_user_id OR a.runner_id = w.id
            OR (t.assigned_agent_id IS NULL AND t.user_id = w.owner_user_id))
       AND t.status NOT IN ('cancelled', 'done', 'failed')
       AND NOT EXISTS (SELECT 1 FROM session_runs r WHERE r.task_id = t.id AND r.status IN ('queued', 'running'))
       AND COALESCE(GREATEST(t.updated_at, (SELECT MAX(COALESCE(r.finished_at, r.created_at))
                                              FROM session_runs r WHERE r.task_id = t.id)), '-infinity')
           < NOW() - make_interval(secs => $3))sql";

bool hex_digits(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

WorkspaceTasks WorkspaceTasks::read_json(core::json::Reader& r) {
    WorkspaceTasks w;
    w.tasks = r.defaulted<std::vector<Uuid>>("tasks");
    w.sessions = r.defaulted<std::vector<Uuid>>("sessions");
    w.pressure = r.defaulted<bool>("pressure");
    w.idle = r.defaulted<bool>("idle");
    w.prefixes = r.defaulted<std::vector<std::string>>("prefixes");
    return w;
}

Result<std::vector<PrefixMatch>> quests_by_prefix_in(core::db::Session& s, const std::vector<std::string>& prefixes,
                                                     const Uuid& runner_id) {
    std::vector<std::string> kept;
    std::vector<Uuid> low, high;
    for (const auto& p : prefixes) {
        if (kept.size() == kMostPrefixes) break;
        if (p.size() != 12 || !hex_digits(p)) continue;
        auto lower = core::text::lower_ascii(p);
        auto id = [&](char fill) {
            std::string digits = lower + std::string(20, fill);
            return *core::parse_uuid(fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                                                 digits.substr(12, 4), digits.substr(16, 4), digits.substr(20)));
        };
        low.push_back(id('0'));
        high.push_back(id('f'));
        kept.push_back(std::move(lower));
    }
    std::vector<PrefixMatch> out;
    if (kept.empty()) return out;
    for (const auto& row : NUBO_TRY(s.query(kPrefixQuests, kept, low, high, runner_id)))
        out.push_back({row.get<std::string>("prefix"), row.get<Uuid>("id")});
    return out;
}

Result<std::vector<Uuid>> closed_sessions_in(core::db::Session& s, const std::vector<Uuid>& sessions,
                                             const Uuid& runner_id) {
    std::vector<Uuid> out;
    if (sessions.empty()) return out;
    for (const auto& row : NUBO_TRY(s.query(kClosedSessions, sessions, runner_id))) out.push_back(row.get<Uuid>("id"));
    return out;
}

Result<std::vector<Uuid>> idle_tasks_in(core::db::Session& s, const std::vector<Uuid>& tasks, const Uuid& runner_id,
                                        std::int64_t secs) {
    std::vector<Uuid> out;
    if (tasks.empty()) return out;
    for (const auto& row : NUBO_TRY(s.query(kIdleTasks, tasks, runner_id, static_cast<double>(secs))))
        out.push_back(row.get<Uuid>("id"));
    return out;
}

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
