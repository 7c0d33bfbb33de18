#include "shared/src/away/away.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"

#include <string_view>

namespace nubo::away {

namespace {

constexpr std::string_view kQuests = R"sql(
    SELECT t.id, t.title, t.status, t.pr_url, t.assigned_agent_id AS agent_id, t.updated_at
      FROM agent_tasks t JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE a.owner_user_id = $1 AND a.org_id = $2 AND t.updated_at > $3
       AND t.status IN ('done', 'failed', 'review')
     ORDER BY t.updated_at DESC LIMIT $4)sql";

constexpr std::string_view kRoutines = R"sql(
    SELECT e.agent_id, COALESCE(e.payload->>'name', 'Routine') AS name, COUNT(*) AS runs,
           bool_or(COALESCE((e.payload->>'heartbeat')::boolean, false)) AS heartbeat
      FROM world_events e JOIN agent_profiles a ON a.id = e.agent_id
     WHERE e.type = 'tick' AND e.created_at > $3 AND a.owner_user_id = $1 AND a.org_id = $2
     GROUP BY e.agent_id, COALESCE(e.payload->>'name', 'Routine')
     ORDER BY COUNT(*) DESC LIMIT $4)sql";

constexpr std::string_view kReports = R"sql(
    SELECT r.id, r.title, r.kind, r.author_agent_id FROM world_reports r
     WHERE r.owner_user_id = $1 AND r.org_id = $2 AND r.created_at > $3 AND r.author_agent_id IS NOT NULL
     ORDER BY r.created_at DESC LIMIT $4)sql";

// Messages of another person's guest thread and quest-room messages are not the owner's news.
constexpr std::string_view kMessages = R"sql(
    SELECT m.agent_id, COUNT(*) AS messages
      FROM agent_messages m JOIN agent_profiles a ON a.id = m.agent_id
     WHERE a.owner_user_id = $1 AND a.org_id = $2 AND m.created_at > $3
       AND m.author_kind = 'agent' AND m.reply_to IS NULL
       AND COALESCE(m.meta->>'thread_user_id', $1::text) = $1::text
       AND NOT (m.meta ? 'room_only')
     GROUP BY m.agent_id
     ORDER BY COUNT(*) DESC LIMIT $4)sql";

template <class T>
Result<std::vector<T>> rows_of(core::db::Session& s, std::string_view sql, const Uuid& user, const Uuid& org,
                               Timestamp since, std::int64_t limit) {
    std::vector<T> out;
    for (const auto& row : NUBO_TRY(s.query(sql, user, org, since, limit))) out.push_back(T::from_row(row));
    return out;
}

}  // namespace

AwayQuest AwayQuest::from_row(const core::db::Row& row) {
    return AwayQuest{
        .id = row.get<Uuid>("id"),
        .title = row.get<std::string>("title"),
        .status = row.get<std::string>("status"),
        .pr_url = row.get_opt<std::string>("pr_url"),
        .agent_id = row.get_opt<Uuid>("agent_id"),
        .updated_at = row.get_opt<Timestamp>("updated_at"),
    };
}

void AwayQuest::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("title", title).field("status", status).field("pr_url", pr_url);
    w.field("agent_id", agent_id).field("updated_at", updated_at);
}

AwayRoutine AwayRoutine::from_row(const core::db::Row& row) {
    return AwayRoutine{
        .agent_id = row.get<Uuid>("agent_id"),
        .name = row.get<std::string>("name"),
        .runs = row.get<std::int64_t>("runs"),
        .heartbeat = row.get<bool>("heartbeat"),
    };
}

void AwayRoutine::write_json(core::json::ObjectWriter& w) const {
    w.field("agent_id", agent_id).field("name", name).field("runs", runs).field("heartbeat", heartbeat);
}

AwayReport AwayReport::from_row(const core::db::Row& row) {
    return AwayReport{
        .id = row.get<Uuid>("id"),
        .title = row.get<std::string>("title"),
        .kind = row.get<std::string>("kind"),
        .author_agent_id = row.get_opt<Uuid>("author_agent_id"),
    };
}

void AwayReport::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("title", title).field("kind", kind).field("author_agent_id", author_agent_id);
}

AwayMessages AwayMessages::from_row(const core::db::Row& row) {
    return AwayMessages{.agent_id = row.get<Uuid>("agent_id"), .messages = row.get<std::int64_t>("messages")};
}

void AwayMessages::write_json(core::json::ObjectWriter& w) const {
    w.field("agent_id", agent_id).field("messages", messages);
}

void AwaySummary::write_json(core::json::ObjectWriter& w) const {
    w.field("since", since).field("quests", quests).field("routines", routines).field("reports", reports);
    w.field("messages", messages);
}

Result<AwaySummary> away_summary_in(core::db::Session& s, const Uuid& user, const Uuid& org, Timestamp since,
                                    std::int64_t limit) {
    AwaySummary out;
    out.since = since;
    out.quests = NUBO_TRY(rows_of<AwayQuest>(s, kQuests, user, org, since, limit));
    out.routines = NUBO_TRY(rows_of<AwayRoutine>(s, kRoutines, user, org, since, limit));
    out.reports = NUBO_TRY(rows_of<AwayReport>(s, kReports, user, org, since, limit));
    out.messages = NUBO_TRY(rows_of<AwayMessages>(s, kMessages, user, org, since, limit));
    return out;
}

}  // namespace nubo::away
