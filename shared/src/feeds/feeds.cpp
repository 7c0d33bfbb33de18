#include "shared/src/feeds/feeds.hpp"

#include "core/db/session.hpp"
#include "shared/src/event_scope/event_scope.hpp"
#include "shared/src/rooms/room_sql.hpp"

namespace nubo::feeds {

using events::WorldEvent;
using events::event_type_patterns;

using core::db::Session;

namespace {

constexpr std::string_view kRecentEvents = R"sql(
    SELECT * FROM (SELECT * FROM world_events
                    WHERE ($1::uuid IS NULL OR agent_id = $1) AND ($3::uuid IS NULL OR org_id = $3)
                    ORDER BY seq DESC LIMIT $2) newest
     ORDER BY seq)sql";

// Without type filters quiet events stay out; naming a type asks for them too.
constexpr std::string_view kAgentFeed = R"sql(
    SELECT * FROM (SELECT * FROM world_events
                    WHERE (cardinality($1::text[]) = 0 OR type LIKE ANY($1::text[]))
                      AND ($2::uuid IS NULL OR agent_id = $2) AND ($3::uuid IS NULL OR org_id = $3)
                      AND (cardinality($1::text[]) > 0 OR (payload->>'quiet') IS DISTINCT FROM 'true')
                    ORDER BY seq DESC LIMIT $4) newest
     ORDER BY seq)sql";

// $1 type patterns, $2 organisation, $3 the asking agent, $4 the person it works for (or NULL),
// $5 the agents that count as that person's own, $6 limit, $7 the public types, $8 the private
// families. An event's quest is its stored related quest, computed only when none was stored.
constexpr std::string_view kMcpAgentFeed = R"sql(
    SELECT * FROM (
      SELECT e.* FROM world_events e
        LEFT JOIN agent_tasks q ON q.id = COALESCE(e.related_task_id,
                                                   world_event_related_task_id(e.task_id, e.run_id, e.session_id, e.payload))
        LEFT JOIN agent_profiles q_lead ON q_lead.id = q.assigned_agent_id
       WHERE (cardinality($1::text[]) = 0 OR e.type LIKE ANY($1::text[]))
         AND e.org_id = $2
         AND (e.agent_id IS NULL OR e.agent_id = ANY($5::uuid[])
              OR (e.type = 'task.changed' AND e.quest_scope IS NOT NULL))
         AND (cardinality($1::text[]) > 0 OR (e.payload->>'quiet') IS DISTINCT FROM 'true')
         AND ((e.type IN ('task.changed', 'task.deleted')
               AND (e.quest_scope IS NOT NULL
                    OR (e.agent_id IS NULL AND jsonb_typeof(e.payload->'audience') = 'array')))
              OR (q.id IS NULL AND NOT starts_with(e.type, 'task.'))
              OR (q.id IS NOT NULL AND q.org_id = e.org_id
                  AND CASE WHEN $4::uuid IS NULL THEN q.assigned_agent_id = $3
                           ELSE q_lead.owner_user_id = $4
                                OR (q.assigned_agent_id IS NULL AND (q.user_id = $4 OR q.assignee_user_id = $4))
                      END))
         AND NOT EXISTS (SELECT 1 FROM channels c
                          WHERE c.id = world_safe_uuid(e.payload->>'channel_id') AND c.kind <> 'channel'
                            AND NOT EXISTS (SELECT 1 FROM channel_members cm
                                             WHERE cm.channel_id = c.id
                                               AND ((cm.member_kind = 'user' AND cm.member_id = $4)
                                                    OR (cm.member_kind = 'agent' AND cm.member_id = $3))))
         AND CASE WHEN $4::uuid IS NULL THEN
               NOT starts_with(e.type, 'slack.')
               AND (NOT (e.type IN ('task.changed', 'task.deleted') AND (e.quest_scope IS NOT NULL OR e.agent_id IS NULL))
                    OR (e.type = 'task.deleted' AND e.quest_scope IS NOT NULL AND e.agent_id = $3))
               AND (e.type LIKE ANY($7::text[]) OR e.agent_id = $3)
             ELSE
               NOT ((starts_with(e.type, 'slack.') OR starts_with(e.type, 'todo.') OR starts_with(e.type, 'github.'))
                    AND (e.payload->>'owner_user_id') IS DISTINCT FROM $4::text)
               AND NOT (starts_with(e.type, 'timer.')
                        AND jsonb_typeof(e.payload->'owner_user_id') IS NOT DISTINCT FROM 'string'
                        AND e.payload->>'owner_user_id' <> $4::text)
               AND NOT ((e.payload->>'owner_user_id') IS DISTINCT FROM $4::text
                        AND NOT (starts_with(e.type, 'team.')
                                 AND COALESCE(jsonb_typeof(e.payload->'audience') = 'array'
                                              AND e.payload->'audience' ? $4::text, FALSE))
                        AND ((e.type LIKE ANY($8::text[])
                              AND NOT ((starts_with(e.type, 'region.') OR starts_with(e.type, 'report.')
                                        OR starts_with(e.type, 'presence.'))
                                       AND (e.payload->>'visibility') IS NOT DISTINCT FROM 'public'))
                             OR (starts_with(e.type, 'item.') AND (e.payload->'private') IS NOT DISTINCT FROM 'true'::jsonb)))
               AND CASE
                     WHEN e.agent_id IS NOT NULL AND world_safe_uuid(e.payload->>'thread_user_id') IS NOT NULL
                       THEN world_safe_uuid(e.payload->>'thread_user_id') = $4
                     WHEN e.agent_id IS NOT NULL AND (starts_with(e.type, 'message.') OR starts_with(e.type, 'messages.'))
                       THEN CASE WHEN e.actor_user_id IS NOT NULL THEN e.actor_user_id = $4
                                 ELSE e.agent_id = ANY($5::uuid[]) END
                     WHEN e.type IN ('task.changed', 'task.deleted') AND e.quest_scope IS NOT NULL
                       THEN CASE WHEN e.type = 'task.deleted'
                                 THEN world_quest_event_detail_allows_in(e.quest_scope, $4, e.org_id)
                                 ELSE world_quest_event_scope_allows_in(e.quest_scope, $4, e.org_id) END
                     WHEN e.type IN ('task.changed', 'task.deleted') AND e.agent_id IS NULL
                       THEN COALESCE(jsonb_typeof(e.payload->'audience') = 'array'
                                     AND e.payload->'audience' ? $4::text, FALSE)
                     WHEN e.type LIKE ANY($7::text[]) THEN TRUE
                     ELSE e.actor_user_id IS NOT DISTINCT FROM $4
                          OR (e.payload->>'owner_user_id') IS NOT DISTINCT FROM $4::text
                          OR COALESCE(jsonb_typeof(e.payload->'audience') = 'array'
                                      AND e.payload->'audience' ? $4::text, FALSE)
                          OR e.agent_id = ANY($5::uuid[])
                   END
             END
       ORDER BY e.seq DESC LIMIT $6) newest
     ORDER BY seq)sql";

constexpr std::string_view kEventsAfter =
    "SELECT * FROM world_events WHERE seq > $1 AND org_id = $3 ORDER BY seq LIMIT $2";
constexpr std::string_view kHiddenAgents =
    "SELECT id FROM agent_profiles WHERE org_id = $3 AND $2 = false AND visibility = 'private'"
    " AND owner_user_id IS DISTINCT FROM $1";

template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& list) {
    return {list.begin(), list.end()};
}

Result<std::vector<WorldEvent>> events_of(const core::db::Rows& rows) {
    std::vector<WorldEvent> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(NUBO_TRY(WorldEvent::from_row(row)));
    return out;
}

}  // namespace

Result<std::vector<WorldEvent>> recent_events_in(Session& s, const std::optional<Uuid>& agent_id, std::int64_t limit) {
    return recent_events_of_org_in(s, agent_id, limit, std::nullopt);
}

Result<std::vector<WorldEvent>> recent_events_of_org_in(Session& s, const std::optional<Uuid>& agent_id,
                                                        std::int64_t limit, const std::optional<Uuid>& org_id) {
    return events_of(NUBO_TRY(s.query(kRecentEvents, agent_id, limit, org_id)));
}

Result<std::vector<WorldEvent>> agent_feed_in(Session& s, const std::vector<std::string>& types,
                                              const std::optional<Uuid>& agent_id, const std::optional<Uuid>& org_id,
                                              std::int64_t limit) {
    return events_of(NUBO_TRY(s.query(kAgentFeed, event_type_patterns(types), agent_id, org_id, limit)));
}

Result<std::vector<WorldEvent>> mcp_agent_feed_in(Session& s, const std::vector<std::string>& types, const Uuid& org_id,
                                                  const Uuid& agent_id, const std::optional<Uuid>& viewer,
                                                  const std::vector<Uuid>& own_agents, std::int64_t limit) {
    static const auto public_types = event_type_patterns(texts(event_scope::kOrgVisibleTypes));
    static const auto private_families = texts(kPrivateEventFamilies);
    auto found = events_of(NUBO_TRY(s.query(kMcpAgentFeed, event_type_patterns(types), org_id, agent_id, viewer,
                                            own_agents, limit, public_types, private_families)));
    if (!found || !viewer) return found;
    for (auto& event : *found)
        event = event_scope::card_invalidation_for_viewer(std::move(event), *viewer, false, false);
    return found;
}

Result<std::vector<WorldEvent>> events_after_in(Session& s, std::int64_t after, std::int64_t limit, const Uuid& org_id) {
    return events_of(NUBO_TRY(s.query(kEventsAfter, after, limit, org_id)));
}

Result<std::vector<Uuid>> hidden_agents_in(Session& s, const Uuid& viewer, bool admin, const Uuid& org_id) {
    std::vector<Uuid> out;
    for (const auto& row : NUBO_TRY(s.query(kHiddenAgents, viewer, admin, org_id))) out.push_back(row.get<Uuid>(0));
    return out;
}

Result<std::set<Uuid>> visible_parts_in(Session& s, const std::vector<Uuid>& parts, const Uuid& viewer, bool admin,
                                        bool sees_public, const Uuid& org_id) {
    static const std::string sql =
        "SELECT t.id FROM agent_tasks t LEFT JOIN agent_profiles lead ON lead.id = t.assigned_agent_id"
        " WHERE t.id = ANY($1) AND t.org_id = $5 AND " +
        rooms::task_access_sql("t", "lead", "$2", "$3", "$4");
    std::set<Uuid> out;
    if (parts.empty()) return out;
    for (const auto& row : NUBO_TRY(s.query(sql, parts, viewer, admin, sees_public, org_id)))
        out.insert(row.get<Uuid>(0));
    return out;
}

}  // namespace nubo::feeds
