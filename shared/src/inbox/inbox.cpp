#include "shared/src/inbox/inbox.hpp"

#include "core/db/session.hpp"
#include "shared/src/runs/run_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::inbox {

using core::db::Session;

namespace {

constexpr std::string_view kFinishInbox = R"sql(
    UPDATE agent_inbox SET status = $2, error = $3, done_at = NOW()
     WHERE id = ANY($1) AND (status = 'processing' OR NOT payload ? 'clarification_continuation'))sql";

// Taking the claim back: the attempt does not count and the item is ready at once.
constexpr std::string_view kRependInbox = R"sql(
    UPDATE agent_inbox SET status = 'pending', attempts = GREATEST(attempts - 1, 0), retry_at = NOW()
     WHERE id = ANY($1) AND status = 'processing')sql";

constexpr std::string_view kOutsideLedNow = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox
                    WHERE agent_id = $1 AND status = 'processing'
                      AND (kind = 'feed.item' OR starts_with(kind, 'slack.') OR starts_with(kind, 'github.'))))sql";

// A quest assignment whose quest a task run of the agent started after it arrived has nothing
// left to ask.
constexpr std::string_view kCloseStartedQuests = R"sql(
    UPDATE agent_inbox i SET status = 'done', error = 'Already started', done_at = NOW()
     WHERE i.agent_id = $1 AND i.status = 'pending' AND i.kind = 'task.assigned'
       AND NOT i.payload ? 'clarification_continuation'
       AND EXISTS (SELECT 1 FROM session_runs r
                    WHERE r.agent_id = $1 AND r.kind IN ('task', 'followup') AND r.created_at >= i.created_at
                      AND r.task_id::text = i.payload->>'task_id'))sql";

// $2 the kinds in which the owner speaks, $3 the limit. Outside items hold back while a message of
// the owner's own is ready, so that what the owner said leads the turn.
constexpr std::string_view kTakePendingTemplate = R"sql(
    UPDATE agent_inbox SET status = 'processing', attempts = attempts + 1
     WHERE id IN (
        SELECT i.id FROM agent_inbox i
         WHERE i.agent_id = $1 AND i.status = 'pending' AND NOT i.guest
           AND (i.retry_at IS NULL OR i.retry_at <= NOW())
           AND (NOT (__OUTSIDE__) OR NOT EXISTS (
                SELECT 1 FROM agent_inbox o
                 WHERE o.agent_id = $1 AND o.status = 'pending' AND NOT o.guest
                   AND (o.retry_at IS NULL OR o.retry_at <= NOW())
                   AND o.kind = ANY($2) AND __OWNER_SPOKE__))
         ORDER BY i.id LIMIT $3
           FOR UPDATE SKIP LOCKED)
    RETURNING )sql";

constexpr std::string_view kOutsideKind =
    "i.kind = 'feed.item' OR starts_with(i.kind, 'slack.') OR starts_with(i.kind, 'github.')";
constexpr std::string_view kOwnerSpoke =
    "o.payload->>'from_owner' = 'true' AND o.payload->>'shell_share' IS DISTINCT FROM 'true'";

std::string take_pending_sql() {
    std::string sql(kTakePendingTemplate);
    auto put = [&](std::string_view mark, std::string_view text) { sql.replace(sql.find(mark), mark.size(), text); };
    put("__OUTSIDE__", kOutsideKind);
    put("__OWNER_SPOKE__", kOwnerSpoke);
    return sql + std::string(kInboxColumns);
}

}  // namespace

Result<std::vector<InboxItem>> take_pending_inbox_in(Session& s, const Uuid& agent, std::int64_t limit) {
    static const std::string take = take_pending_sql();
    static const std::vector<std::string> owner_kinds = {"message", "channel.message", "channel.mention"};
    NUBO_TRY(s.exec(kCloseStartedQuests, agent));
    auto rows = NUBO_TRY(s.query(take, agent, owner_kinds, limit));
    std::vector<InboxItem> items;
    items.reserve(rows.size());
    for (const auto& row : rows) items.push_back(InboxItem::from_row(row));
    std::ranges::sort(items, {}, &InboxItem::id);
    return items;
}

InboxItem InboxItem::from_row(const core::db::Row& row) {
    return InboxItem{
        .id = row.get<std::int64_t>("id"),
        .agent_id = row.get<Uuid>("agent_id"),
        .kind = row.get<std::string>("kind"),
        .event_seq = row.get_opt<std::int64_t>("event_seq"),
        .payload = row.get<nlohmann::json>("payload"),
        .status = row.get<std::string>("status"),
        .attempts = row.get<std::int32_t>("attempts"),
        .created_at = row.get<Timestamp>("created_at"),
    };
}

bool is_reset_item(const InboxItem& item) { return item.kind == "context.reset"; }

std::pair<std::vector<InboxItem>, std::vector<InboxItem>> partition_reset_items(std::vector<InboxItem> items) {
    std::pair<std::vector<InboxItem>, std::vector<InboxItem>> out;
    for (auto& item : items) (is_reset_item(item) ? out.first : out.second).push_back(std::move(item));
    return out;
}

std::string inbox_ready_sql(std::string_view alias) {
    return fmt::format(R"sql((EXISTS (SELECT 1 FROM agent_inbox ready_item
                 WHERE ready_item.agent_id = {0}.id AND ready_item.status = 'pending'
                   AND (ready_item.retry_at IS NULL OR ready_item.retry_at <= NOW())
                   AND (NOT (starts_with(ready_item.kind, 'slack.') OR starts_with(ready_item.kind, 'github.'))
                        OR ready_item.created_at < NOW() - INTERVAL '30 seconds'))
     OR NOT EXISTS (SELECT 1 FROM agent_inbox fresh_item
                     WHERE fresh_item.agent_id = {0}.id AND fresh_item.status = 'pending'
                       AND (starts_with(fresh_item.kind, 'slack.') OR starts_with(fresh_item.kind, 'github.'))
                       AND fresh_item.created_at > NOW() - INTERVAL '6 seconds')))sql",
                       alias);
}

std::string urgent_inbox_sql(std::string_view alias) {
    return fmt::format(R"sql(EXISTS (SELECT 1 FROM agent_inbox urgent_item
                 JOIN agent_tasks urgent_quest ON urgent_quest.id = world_uuid(urgent_item.payload->>'task_id')
                WHERE urgent_item.agent_id = {0}.id AND urgent_item.status = 'pending'
                  AND urgent_quest.pace = 'urgent'))sql",
                       alias);
}

std::string requeue_inbox_sql(std::string_view filter) {
    // Every SET expression reads the row as it was, so the three CASEs agree on "delayed".
    constexpr std::string_view kDelayed = "($3::timestamptz IS NOT NULL AND created_at > NOW() - INTERVAL '3 days')";
    return fmt::format(R"sql(UPDATE agent_inbox
   SET status = CASE WHEN {0} THEN 'pending'
                     WHEN attempts >= 3 OR starts_with($2::text, 'Failed to spawn') THEN 'failed'
                     ELSE 'pending' END,
       attempts = CASE WHEN {0} THEN GREATEST(attempts - 1, 0) ELSE attempts END,
       retry_at = CASE WHEN {0} THEN $3::timestamptz ELSE retry_at END,
       error = $2::text
 WHERE ({1})
   AND NOT (status = 'done' AND payload ? 'clarification_continuation'))sql",
                       kDelayed, filter);
}

Result<void> finish_inbox_in(Session& s, const std::vector<std::int64_t>& ids, const std::string& status,
                             const std::optional<std::string>& error) {
    NUBO_TRY(s.exec(kFinishInbox, ids, status, error));
    return {};
}

Result<void> repend_inbox_in(Session& s, const std::vector<std::int64_t>& ids) {
    NUBO_TRY(s.exec(kRependInbox, ids));
    return {};
}

Result<void> requeue_inbox_in(Session& s, const std::vector<std::int64_t>& ids, const std::string& error) {
    static const std::string sql = requeue_inbox_sql("id = ANY($1)");
    NUBO_TRY(s.exec(sql, ids, error, runs::limit_retry_at(error)));
    return {};
}

Result<bool> outside_led_now_in(Session& s, const Uuid& agent_id) {
    return s.query_scalar<bool>(kOutsideLedNow, agent_id);
}

namespace {
constexpr std::string_view kSettleSecs = R"sql(
    SELECT MIN(w) AS wait FROM (
        SELECT EXTRACT(EPOCH FROM LEAST(MAX(i.created_at) + INTERVAL '6 seconds',
                                        MIN(i.created_at) + INTERVAL '30 seconds') - NOW())::float8 AS w
          FROM agent_inbox i JOIN agent_profiles a ON a.id = i.agent_id
         WHERE i.status = 'pending' AND (i.kind LIKE 'slack.%' OR i.kind LIKE 'github.%')
           AND ($1::uuid IS NULL OR i.agent_id = $1) AND (NOT $2 OR a.runner_id IS NULL)
         GROUP BY i.agent_id) bursts
     WHERE w > 0)sql";
}  // namespace

Result<std::optional<double>> inbox_settle_secs_in(core::db::Session& s, const std::optional<Uuid>& agent,
                                                   bool deviceless) {
    return s.query_scalar<std::optional<double>>(kSettleSecs, agent, deviceless);
}

}  // namespace nubo::inbox
