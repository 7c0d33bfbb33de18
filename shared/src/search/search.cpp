#include "shared/src/search/search.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/messages/message_sql.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/reports/report_text.hpp"
#include "shared/src/reports/reports_sql.hpp"
#include "shared/src/rooms/room_sql.hpp"
#include "shared/src/search/search_text.hpp"
#include "shared/src/world/store.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

namespace nubo::search {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The values every statement may bind, always in this order:
// $1 viewer, $2 organisation, $3 contains-pattern, $4 hits per list, $5 admin, $6 writer, $7 reader,
// $8 trimmed text, $9 quest id prefix (NULL when none), $10 starts-with pattern.
struct Binds {
    Uuid user{};
    Uuid org{};
    std::string pattern;
    std::int64_t limit = 1;
    bool admin = false;
    bool writer = false;
    bool reader = false;
    std::string text;
    std::optional<std::string> id_prefix;
    std::string starts_with;
};

// The columns that trigram indexes cover, bare so that an index can serve the ILIKE, or wrapped so
// that the planner does not try one with a pattern that has no trigram.
struct Columns {
    std::string message_body, report_title, report_body, quest_title, quest_description;

    explicit Columns(bool bare) {
        auto form = [bare](std::string column) { return bare ? column : "(" + column + " || '')"; };
        message_body = form("m.body");
        report_title = form("r.title");
        report_body = form("r.body");
        quest_title = form("t.title");
        quest_description = form("t.description");
    }
};

constexpr std::string_view kAgents = R"sql(
    SELECT a.id, a.name, a.slug, a.avatar_emoji, a.expertise, a.tags FROM agent_profiles a
     WHERE a.org_id = $2 AND ($5 OR a.visibility = 'public' OR a.owner_user_id = $1)
       AND (a.name ILIKE $3 OR a.slug ILIKE $3 OR COALESCE(a.expertise, '') ILIKE $3
            OR EXISTS (SELECT 1 FROM unnest(a.tags) AS tag WHERE tag ILIKE $3))
     ORDER BY (a.name ILIKE $10) DESC, a.name LIMIT $4)sql";

std::string messages_sql(const Columns& c) {
    const std::string author = "COALESCE(au.name, u.name, split_part(u.email, '@', 1), 'system')";
    const std::string shell =
        "(COALESCE(m.meta->>'kind', '') = 'shell' OR COALESCE(m.meta->>'shell_share', '') = 'true'"
        " OR COALESCE(m.meta->>'shell_command', '') = 'true')";
    // Each side is cut to the newest n before the union, so neither reads past what can be shown.
    return "SELECT * FROM (\n"
           "(SELECT m.id::text AS reference, 'agent' AS kind, t.id AS agent_id, t.name AS agent_name,"
           " t.avatar_emoji AS agent_emoji, NULL::uuid AS channel_id, NULL::text AS channel_name,"
           " NULL::text AS channel_kind, " + author + " AS author, m.author_kind, au.avatar_emoji AS author_emoji,"
           " left(m.body, 4000) AS body, m.created_at,"
           " CASE WHEN m.meta ? 'room_only' THEN room.id END AS task_id,"
           " CASE WHEN m.meta ? 'room_only' THEN m.kind END AS room_kind\n"
           "  FROM agent_messages m JOIN agent_profiles t ON t.id = m.agent_id AND t.org_id = $2\n"
           "  LEFT JOIN agent_profiles au ON au.id = m.author_agent_id LEFT JOIN users u ON u.id = m.author_user_id\n" +
           messages::message_sql::room_joins() +
           "LEFT JOIN agent_profiles lead ON lead.id = room.assigned_agent_id\n"
           "LEFT JOIN agent_profiles part_lead ON part_lead.id = part.assigned_agent_id\n"
           " WHERE " + c.message_body + " ILIKE $3\n"
           "   AND COALESCE(m.meta->>'voice_request', 'false') <> 'true'\n"
           "   AND (t.owner_user_id = $1 OR NOT " + shell + ")\n"
           "   AND ((NOT m.meta ? 'room_only' AND $6 AND ($5 OR t.visibility = 'public' OR t.owner_user_id = $1)"
           " AND " + guests::thread_filter("m.agent_id", "$1") + ")\n"
           "     OR (m.meta ? 'room_only' AND room.org_id = $2 AND " +
           rooms::room_access_sql("room", "lead", "$1", "$5", "$6") +
           " AND (origin.part_text IS NULL OR (part.org_id = $2 AND " +
           rooms::task_access_sql("part", "part_lead", "$1", "$5", "$6") + "))))\n"
           " ORDER BY m.created_at DESC LIMIT $4)\n"
           "UNION ALL\n"
           "(SELECT 'ch' || m.id::text, 'channel', NULL::uuid, NULL::text, NULL::text, c.id, c.name, c.kind, " +
           author + ", m.author_kind, au.avatar_emoji, left(m.body, 4000), m.created_at, NULL::uuid, NULL::text\n"
           "  FROM channel_messages m JOIN channels c ON c.id = m.channel_id\n"
           "  LEFT JOIN agent_profiles au ON au.id = m.author_agent_id LEFT JOIN users u ON u.id = m.author_user_id\n"
           " WHERE $7 AND c.org_id = $2 AND " + c.message_body + " ILIKE $3\n"
           "   AND (c.kind = 'channel' OR EXISTS (SELECT 1 FROM channel_members cm WHERE cm.channel_id = c.id"
           " AND cm.member_kind = 'user' AND cm.member_id = $1))\n"
           " ORDER BY m.created_at DESC LIMIT $4)\n"
           ") hits ORDER BY created_at DESC LIMIT $4";
}

// The raw excerpt: 1200 characters from 300 before the first match (from the start when the
// match is nearer the start or missing).
std::string reports_sql(const Columns& c) {
    return "SELECT r.id, r.title, r.folder, r.visibility, r.author_agent_id, r.updated_at, r.kind, r.practice,"
           " '[]'::jsonb AS items,"
           " substr(r.body, GREATEST(strpos(lower(r.body), lower($8)) - 300, 1), 1200) AS excerpt\n"
           "  FROM world_reports r\n"
           " WHERE r.org_id = $2 AND " + reports::reader_sql("r", "$1") + "\n"
           "   AND (" + c.report_title + " ILIKE $3 OR " + c.report_body + " ILIKE $3 OR lower($8) = ANY(r.tags))\n"
           " ORDER BY (" + c.report_title + " ILIKE $3) DESC, r.updated_at DESC LIMIT $4";
}

std::string quests_sql(const Columns& c) {
    const std::string by_id = "($9::text IS NOT NULL AND t.id::text LIKE $9)";
    return "SELECT t.id, t.title, t.status, t.assigned_agent_id, t.updated_at, (" + quests::plan_waiting_sql("t") +
           ") AS plan_waiting\n"
           "  FROM agent_tasks t LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id\n"
           " WHERE t.org_id = $2\n"
           "   AND (t.assigned_agent_id IS NOT NULL OR (COALESCE(t.source, '') <> 'chat'"
           " AND (t.user_id = $1 OR t.assignee_user_id = $1)))\n"
           "   AND ($5 OR t.user_id = $1 OR (a.org_id = $2 AND (a.visibility = 'public' OR a.owner_user_id = $1)))\n"
           "   AND (" + c.quest_title + " ILIKE $3 OR " + c.quest_description + " ILIKE $3 OR " + by_id + ")\n"
           " ORDER BY " + by_id + " DESC, t.updated_at DESC NULLS LAST LIMIT $4";
}

constexpr std::string_view kTodos = R"sql(
    SELECT id, text, status, priority, added_at FROM world_todos
     WHERE owner_user_id = $1 AND text ILIKE $3
     ORDER BY (status = 'open') DESC, added_at DESC LIMIT $4)sql";

// Items outside any region, or in an active region of the organisation the viewer may see.
#define NUBO_VISIBLE_REGION                                                                  \
    "(i.region_id IS NULL OR (r.status = 'active' AND r.org_id = $2"                         \
    " AND (r.owner_user_id = $1 OR r.visibility = 'public' OR $5)))"

constexpr std::string_view kLists = R"sql(
    SELECT i.id, i.kind, i.name, i.status, i.updated_at
      FROM world_items i LEFT JOIN world_regions r ON r.id = i.region_id
     WHERE i.kind IN ('list', 'timer') AND i.owner_user_id = $1 AND i.org_id = $2 AND i.status <> 'archived'
       AND )sql" NUBO_VISIBLE_REGION R"sql(
       AND (i.name ILIKE $3 OR COALESCE(i.data->>'items', '') ILIKE $3)
     ORDER BY (i.kind = 'list') DESC, i.updated_at DESC LIMIT $4)sql";

constexpr std::string_view kChannels = R"sql(
    SELECT c.id, c.name, c.topic FROM channels c
     WHERE c.kind = 'channel' AND c.org_id = $2 AND (c.name ILIKE $3 OR COALESCE(c.topic, '') ILIKE $3)
     ORDER BY c.name LIMIT $4)sql";

constexpr std::string_view kSchedules = R"sql(
    SELECT s.id, s.agent_id, s.name, s.kind, s.cron_expression, s.enabled, s.next_run_at
      FROM schedules s JOIN agent_profiles a ON a.id = s.agent_id
     WHERE a.org_id = $2 AND a.archived_at IS NULL AND ($5 OR a.owner_user_id = $1)
       AND (s.expires_at IS NULL OR s.expires_at > NOW()) AND (s.name ILIKE $3 OR s.prompt ILIKE $3)
     ORDER BY s.enabled DESC, s.name LIMIT $4)sql";

constexpr std::string_view kFeeds = R"sql(
    SELECT f.id, f.agent_id, f.name, f.kind, f.paused
      FROM agent_feeds f JOIN agent_profiles a ON a.id = f.agent_id
     WHERE a.org_id = $2 AND a.archived_at IS NULL AND ($5 OR a.owner_user_id = $1)
       AND (f.name ILIKE $3 OR COALESCE(f.url, '') ILIKE $3)
     ORDER BY f.paused, f.name LIMIT $4)sql";

constexpr std::string_view kTeams = R"sql(
    SELECT t.id, t.name, t.purpose, t.lead_agent_id
      FROM agent_teams t JOIN channels c ON c.id = t.channel_id
     WHERE c.org_id = $2
       AND (t.owner_user_id = $1 OR EXISTS (SELECT 1 FROM agent_team_members tm WHERE tm.team_id = t.id
                                            AND tm.member_kind = 'user' AND tm.member_id = $1))
       AND (t.name ILIKE $3 OR t.slug ILIKE $3 OR t.purpose ILIKE $3)
     ORDER BY lower(t.name) LIMIT $4)sql";

constexpr std::string_view kRegions = R"sql(
    SELECT r.id, r.name, r.theme, r.visibility, (r.owner_user_id = $1) AS mine FROM world_regions r
     WHERE r.status = 'active' AND r.org_id = $2 AND (r.owner_user_id = $1 OR r.visibility = 'public' OR $5)
       AND (r.name ILIKE $3 OR r.slug ILIKE $3)
     ORDER BY (r.owner_user_id = $1) DESC, r.name LIMIT $4)sql";

// A challenge's or an adventure's answers stay out of what the search shows.
constexpr std::string_view kPlaces = R"sql(
    SELECT i.id, i.kind, i.name, i.region_id, r.name AS region_name,
           CASE WHEN i.kind IN ('challenge', 'adventure')
                THEN i.data - 'rubric' - 'correct' - 'solution' - 'tests' ELSE i.data END AS data
      FROM world_items i LEFT JOIN world_regions r ON r.id = i.region_id
     WHERE (i.kind IN ('building', 'npc') OR (i.kind IN ('challenge', 'adventure') AND i.owner_user_id = $1))
       AND i.status <> 'archived' AND i.org_id = $2 AND )sql" NUBO_VISIBLE_REGION R"sql(
       AND i.name ILIKE $3
     ORDER BY (i.region_id IS NULL) DESC, i.name LIMIT $4)sql";

#undef NUBO_VISIBLE_REGION

constexpr std::string_view kRules = R"sql(
    SELECT w.id, w.scope, left(w.body, 2000) AS body, w.enabled, (w.user_id IS NULL) AS global FROM world_rules w
     WHERE ((w.user_id IS NULL AND w.org_id = $2) OR (w.user_id = $1 AND (w.org_id IS NULL OR w.org_id = $2)))
       AND w.body ILIKE $3
     ORDER BY w.position, w.created_at LIMIT $4)sql";

// Each entry is shown with an agent the viewer may use: one that has it, else their own, else
// their main agent here, else the oldest; an entry without one is left out.
constexpr std::string_view kKit = R"sql(
    WITH usable AS (
        SELECT a.id, a.created_at, COALESCE(a.owner_user_id = $1, false) AS own,
               COALESCE(a.id = (SELECT om.main_agent_id FROM org_members om
                                 WHERE om.org_id = $2 AND om.user_id = $1), false) AS main
          FROM agent_profiles a
         WHERE a.org_id = $2 AND a.archived_at IS NULL AND ($5 OR a.owner_user_id = $1)),
    entries AS (
        SELECT s.id, 'skill' AS kind, s.name, left(s.description, 300) AS description,
               (SELECT u.id FROM usable u
                 ORDER BY EXISTS (SELECT 1 FROM agent_skills x WHERE x.agent_id = u.id AND x.skill_id = s.id) DESC,
                          u.own DESC, u.main DESC, u.created_at LIMIT 1) AS agent_id
          FROM world_skills s
         WHERE s.org_id = $2 AND (s.name ILIKE $3 OR s.description ILIKE $3)
           AND ($5 OR s.scope = 'global' OR s.created_by = $1
                OR EXISTS (SELECT 1 FROM agent_skills x JOIN agent_profiles a ON a.id = x.agent_id
                            WHERE x.skill_id = s.id AND a.org_id = $2
                              AND (a.owner_user_id = $1 OR (a.visibility = 'public' AND s.name NOT LIKE '%-notes'))))
        UNION ALL
        SELECT m.id, 'mcp', m.name, '',
               (SELECT u.id FROM usable u
                 ORDER BY EXISTS (SELECT 1 FROM agent_mcp_servers x WHERE x.agent_id = u.id AND x.server_id = m.id) DESC,
                          u.own DESC, u.main DESC, u.created_at LIMIT 1)
          FROM world_mcp_servers m
         WHERE m.org_id = $2 AND m.name ILIKE $3)
    SELECT id, kind, name, description, agent_id FROM entries WHERE agent_id IS NOT NULL
     ORDER BY name LIMIT $4)sql";

// A device that says it is online but has not been heard from for 75 seconds is not.
constexpr std::string_view kDevices = R"sql(
    SELECT id, name, platform,
           CASE WHEN status = 'online' AND last_seen_at < NOW() - interval '75 seconds' THEN 'offline'
                ELSE status END AS status
      FROM world_runners
     WHERE owner_user_id = $1 AND status <> 'revoked' AND name ILIKE $3
     ORDER BY created_at LIMIT $4)sql";

constexpr std::string_view kPeople = R"sql(
    SELECT u.id, u.name, COALESCE(u.email, '') AS email, m.role
      FROM org_members m JOIN users u ON u.id = m.user_id
     WHERE m.org_id = $2 AND (COALESCE(u.name, '') ILIKE $3 OR COALESCE(u.email, '') ILIKE $3)
     ORDER BY u.name NULLS LAST, u.email LIMIT $4)sql";

template <class Hit>
Result<std::vector<Hit>> hits_in(core::db::Session& s, std::string_view sql, const Binds& b) {
    std::vector<Hit> out;
    auto rows = NUBO_TRY(s.query(sql, b.user, b.org, b.pattern, b.limit, b.admin, b.writer, b.reader, b.text,
                                 b.id_prefix, b.starts_with));
    for (const auto& row : rows) out.push_back(Hit::from_row(row));
    return out;
}

// One list's statement, or an empty list without touching the database when the viewer may not
// search it.
template <class Hit>
core::Task<Result<std::vector<Hit>>> gated(const world::WorldStore& store, bool open, std::string_view sql,
                                           const Binds& binds) {
    if (!open) co_return std::vector<Hit>{};
    co_return co_await store.transact(hits_in<Hit>, sql, binds);
}

// The statements that depend on the column form, built once for each form.
struct Statements {
    std::string messages, reports, quests;
    explicit Statements(bool bare) {
        Columns c(bare);
        messages = messages_sql(c);
        reports = reports_sql(c);
        quests = quests_sql(c);
    }
};

const Statements& statements(bool bare) {
    static const std::array<Statements, 2> forms{Statements(false), Statements(true)};
    return forms[bare ? 1 : 0];
}

template <class T>
Result<void> take(Result<std::vector<T>>& from, std::vector<T>& into) {
    if (!from) return std::unexpected(std::move(from.error()));
    into = std::move(*from);
    return {};
}

constexpr std::size_t kSnippetWidth = 160;

}  // namespace

core::Task<Result<SearchResults>> search_inner(const world::WorldStore& store, Uuid user, Uuid org, orgs::Role role,
                                               std::string text, std::int64_t limit, bool skip_agents) {
    SearchResults out;
    const std::string trimmed(core::text::trim(text));
    if (core::text::count_code_points(trimmed) < 2) co_return out;

    Binds b;
    b.user = user;
    b.org = org;
    b.pattern = like_pattern(trimmed);
    b.limit = std::clamp(limit, std::int64_t{1}, kMaxHits);
    b.admin = role == orgs::Role::admin;
    b.writer = role >= orgs::Role::write;
    b.reader = role >= orgs::Role::read;
    b.text = trimmed;
    b.id_prefix = id_prefix(trimmed);
    b.starts_with = b.pattern.substr(1) + "%";
    const auto& sql = statements(trigram_indexable(trimmed));

    // Every list at once, each on a pooled connection of its own.
    auto [agents, messages, reports, quests, todos, lists, channels, schedules, feeds, teams, regions, places, rules,
          kit, devices, people] =
        co_await (gated<AgentHit>(store, !skip_agents, kAgents, b) &&
                  gated<MessageHit>(store, true, sql.messages, b) && gated<ReportHit>(store, true, sql.reports, b) &&
                  gated<QuestHit>(store, b.writer, sql.quests, b) && gated<TodoHit>(store, true, kTodos, b) &&
                  gated<ListHit>(store, true, kLists, b) && gated<ChannelHit>(store, b.reader, kChannels, b) &&
                  gated<ScheduleHit>(store, b.writer, kSchedules, b) && gated<FeedHit>(store, b.writer, kFeeds, b) &&
                  gated<TeamHit>(store, b.reader, kTeams, b) && gated<RegionHit>(store, true, kRegions, b) &&
                  gated<PlaceHit>(store, true, kPlaces, b) && gated<RuleHit>(store, b.reader, kRules, b) &&
                  gated<KitHit>(store, b.writer, kKit, b) && gated<DeviceHit>(store, b.writer, kDevices, b) &&
                  gated<PersonHit>(store, b.reader, kPeople, b));

    for (auto taken : {take(agents, out.agents), take(messages, out.messages), take(reports, out.reports),
                       take(quests, out.quests), take(todos, out.todos), take(lists, out.lists),
                       take(channels, out.channels), take(schedules, out.schedules), take(feeds, out.feeds),
                       take(teams, out.teams), take(regions, out.regions), take(places, out.places),
                       take(rules, out.rules), take(kit, out.kit), take(devices, out.devices),
                       take(people, out.people)})
        if (!taken) co_return std::unexpected(std::move(taken.error()));

    for (auto& m : out.messages) m.excerpt = snippet(m.excerpt, trimmed, kSnippetWidth);
    for (auto& r : out.rules) r.excerpt = snippet(r.excerpt, trimmed, kSnippetWidth);
    for (auto& r : out.reports) {
        reports::normalize_workspace_summary(r.kind, r.excerpt);
        r.excerpt = snippet(plain_markdown(r.excerpt), trimmed, kSnippetWidth);
    }
    co_return out;
}

}  // namespace nubo::search
