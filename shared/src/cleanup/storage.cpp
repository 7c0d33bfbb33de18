#include "shared/src/cleanup/storage.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"

#include <string_view>

namespace nubo::cleanup {

namespace {

constexpr std::string_view kAgentStorage = R"sql(
    SELECT a.id AS agent_id, a.name, a.slug,
           m.n AS messages, m.b AS message_bytes, r.n AS runs, r.b AS run_bytes,
           st.n AS steps, st.b AS step_bytes, e.n AS events, e.b AS event_bytes,
           m.b + r.b + st.b + e.b AS total_bytes, GREATEST(m.last, r.last) AS last_active
      FROM agent_profiles a
     CROSS JOIN LATERAL (SELECT COUNT(*) AS n, COALESCE(SUM(pg_column_size(x.*)), 0)::int8 AS b,
                                MAX(x.created_at) AS last
                           FROM agent_messages x WHERE x.agent_id = a.id) m
     CROSS JOIN LATERAL (SELECT COUNT(*) AS n, COALESCE(SUM(pg_column_size(x.*)), 0)::int8 AS b,
                                MAX(x.created_at) AS last
                           FROM session_runs x WHERE x.agent_id = a.id) r
     CROSS JOIN LATERAL (SELECT COUNT(*) AS n, COALESCE(SUM(pg_column_size(x.*)), 0)::int8 AS b
                           FROM session_run_events x JOIN session_runs xr ON xr.id = x.run_id
                          WHERE xr.agent_id = a.id) st
     CROSS JOIN LATERAL (SELECT COUNT(*) AS n, COALESCE(SUM(pg_column_size(x.*)), 0)::int8 AS b
                           FROM world_events x WHERE x.agent_id = a.id) e
     WHERE a.owner_user_id = $1 AND a.org_id IS NOT DISTINCT FROM $2
     ORDER BY total_bytes DESC, a.id)sql";

constexpr std::string_view kCleanups = R"sql(
    SELECT kind, agent_id, by_agent_id, older_than, rows_removed, bytes_freed, created_at FROM world_cleanups
     WHERE user_id = $1 AND org_id IS NOT DISTINCT FROM $2
     ORDER BY created_at DESC, id DESC
     LIMIT 20)sql";

}  // namespace

AgentStorage AgentStorage::from_row(const core::db::Row& row) {
    return AgentStorage{.agent_id = row.get<Uuid>("agent_id"),
                        .name = row.get<std::string>("name"),
                        .slug = row.get<std::string>("slug"),
                        .messages = row.get<std::int64_t>("messages"),
                        .message_bytes = row.get<std::int64_t>("message_bytes"),
                        .runs = row.get<std::int64_t>("runs"),
                        .run_bytes = row.get<std::int64_t>("run_bytes"),
                        .steps = row.get<std::int64_t>("steps"),
                        .step_bytes = row.get<std::int64_t>("step_bytes"),
                        .events = row.get<std::int64_t>("events"),
                        .event_bytes = row.get<std::int64_t>("event_bytes"),
                        .total_bytes = row.get<std::int64_t>("total_bytes"),
                        .last_active = row.get_opt<Timestamp>("last_active")};
}

void AgentStorage::write_json(core::json::ObjectWriter& w) const {
    w.field("agent_id", agent_id)
        .field("name", name)
        .field("slug", slug)
        .field("messages", messages)
        .field("message_bytes", message_bytes)
        .field("runs", runs)
        .field("run_bytes", run_bytes)
        .field("steps", steps)
        .field("step_bytes", step_bytes)
        .field("events", events)
        .field("event_bytes", event_bytes)
        .field("total_bytes", total_bytes)
        .field("last_active", last_active);
}

PastCleanup PastCleanup::from_row(const core::db::Row& row) {
    return PastCleanup{.kind = row.get<std::string>("kind"),
                       .agent_id = row.get_opt<Uuid>("agent_id"),
                       .by_agent_id = row.get_opt<Uuid>("by_agent_id"),
                       .older_than = row.get<std::int32_t>("older_than"),
                       .rows_removed = row.get<std::int64_t>("rows_removed"),
                       .bytes_freed = row.get<std::int64_t>("bytes_freed"),
                       .created_at = row.get<Timestamp>("created_at")};
}

void PastCleanup::write_json(core::json::ObjectWriter& w) const {
    w.field("kind", kind)
        .field("agent_id", agent_id)
        .field("by_agent_id", by_agent_id)
        .field("older_than", older_than)
        .field("rows_removed", rows_removed)
        .field("bytes_freed", bytes_freed)
        .field("created_at", created_at);
}

void StorageReport::write_json(core::json::ObjectWriter& w) const {
    w.field("agents", agents)
        .field("total_bytes", total_bytes)
        .field("cleanups", cleanups)
        .field("workspaces", workspaces);
}

Result<StorageReport> storage_report_in(core::db::Session& s, const Uuid& user_id, const std::optional<Uuid>& org_id) {
    StorageReport report;
    auto agents = NUBO_TRY(s.query(kAgentStorage, user_id, org_id));
    for (auto row : agents) {
        report.agents.push_back(AgentStorage::from_row(row));
        report.total_bytes += report.agents.back().total_bytes;
    }
    auto cleanups = NUBO_TRY(s.query(kCleanups, user_id, org_id));
    for (auto row : cleanups) report.cleanups.push_back(PastCleanup::from_row(row));
    report.workspaces = NUBO_TRY(workspace_use_in(s, user_id));
    return report;
}

}  // namespace nubo::cleanup
