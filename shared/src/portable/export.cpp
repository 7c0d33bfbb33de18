#include "shared/src/portable/export.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/kit/masking.hpp"
#include "shared/src/omp_config/omp_config.hpp"

#include <set>

namespace nubo::portable {

namespace {

using core::db::Session;

constexpr std::string_view kFormat = "nubo.export";
constexpr std::int32_t kVersion = 1;

constexpr std::string_view kTables = R"sql(
    SELECT table_name::text AS name FROM information_schema.tables
     WHERE table_schema = current_schema() AND table_name = ANY($1::text[]))sql";
const std::vector<std::string> kSourceTables = {
    "agent_profiles", "agent_sessions",    "agent_messages", "world_skills",  "agent_skills",
    "world_mcp_servers", "agent_mcp_servers", "agent_subscriptions", "agent_omp_configs", "schedules",
    "agent_feeds", "world_rules", "world_reports", "world_regions", "world_items", "world_todos",
    "agent_teams", "agent_team_members", "world_practice_attempts", "world_practice_coach_prefs",
    "agent_tasks", "task_milestones"};

constexpr std::string_view kAgents = R"sql(
    SELECT to_jsonb(a) FROM agent_profiles a
     WHERE a.owner_user_id = $1 AND a.org_id = $2 AND cardinality($3::uuid[]) >= 0
     ORDER BY a.created_at)sql";

constexpr std::string_view kSource = R"sql(
    SELECT o.name AS org_name, m.main_agent_id FROM (SELECT $2::uuid AS id) k
      LEFT JOIN orgs o ON o.id = k.id
      LEFT JOIN org_members m ON m.org_id = o.id AND m.user_id = $1)sql";

constexpr std::string_view kMemories = R"sql(
    SELECT jsonb_build_object('agent_id', s.agent_id, 'summary', s.summary) FROM agent_sessions s
     WHERE s.agent_id = ANY($3::uuid[]) AND s.role = 'main' AND s.status = 'active' AND s.summary IS NOT NULL
       AND $1::uuid IS NOT NULL AND $2::uuid IS NOT NULL)sql";

// The 300 newest messages of each agent in the person's threads, oldest first overall.
constexpr std::string_view kMessages = R"sql(
    SELECT to_jsonb(m) - 'session_id' - 'run_id' - 'reply_to' - 'reply_count' - 'last_reply_at' FROM (
        SELECT m.*, row_number() OVER (PARTITION BY m.agent_id ORDER BY m.created_at DESC) AS newest
          FROM agent_messages m
         WHERE m.agent_id = ANY($3::uuid[])
           AND COALESCE(NULLIF(m.meta->>'thread_user_id', '')::uuid, m.author_user_id, $1) = $1
           AND $2::uuid IS NOT NULL) m
     WHERE m.newest <= 300
     ORDER BY m.created_at)sql";

constexpr std::string_view kSkills = R"sql(
    SELECT to_jsonb(k) FROM world_skills k
     WHERE k.created_by = $1 AND k.org_id = $2 AND cardinality($3::uuid[]) >= 0)sql";
constexpr std::string_view kAgentSkills = R"sql(
    SELECT jsonb_build_object('agent_id', l.agent_id, 'skill_id', l.skill_id, 'name', k.name)
      FROM agent_skills l JOIN world_skills k ON k.id = l.skill_id
     WHERE l.agent_id = ANY($3::uuid[]) AND $1::uuid IS NOT NULL AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kServers = R"sql(
    SELECT to_jsonb(m) FROM world_mcp_servers m
     WHERE m.created_by = $1 AND m.org_id = $2 AND cardinality($3::uuid[]) >= 0)sql";
constexpr std::string_view kAgentServers = R"sql(
    SELECT jsonb_build_object('agent_id', l.agent_id, 'server_id', l.server_id, 'name', m.name)
      FROM agent_mcp_servers l JOIN world_mcp_servers m ON m.id = l.server_id
     WHERE l.agent_id = ANY($3::uuid[]) AND $1::uuid IS NOT NULL AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kSubscriptions = R"sql(
    SELECT to_jsonb(x) FROM agent_subscriptions x
     WHERE x.agent_id = ANY($3::uuid[]) AND (to_jsonb(x)->>'task_id') IS NULL
       AND $1::uuid IS NOT NULL AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kOmpConfigs = R"sql(
    SELECT to_jsonb(x) FROM agent_omp_configs x
     WHERE x.agent_id = ANY($3::uuid[]) AND $1::uuid IS NOT NULL AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kSchedules = R"sql(
    SELECT to_jsonb(x) FROM schedules x
     WHERE (to_jsonb(x)->>'agent_id')::uuid = ANY($3::uuid[]) AND x.user_id = $1 AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kFeeds = R"sql(
    SELECT to_jsonb(x) - 'secret_ciphertext' - 'secret_nonce' FROM agent_feeds x
     WHERE x.agent_id = ANY($3::uuid[]) AND $1::uuid IS NOT NULL AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kRules = R"sql(
    SELECT to_jsonb(x) FROM world_rules x
     WHERE x.user_id = $1 AND (x.org_id IS NULL OR x.org_id = $2) AND cardinality($3::uuid[]) >= 0
     ORDER BY x.position)sql";
constexpr std::string_view kReports = R"sql(
    SELECT to_jsonb(x) FROM world_reports x
     WHERE x.owner_user_id = $1 AND x.org_id = $2 AND cardinality($3::uuid[]) >= 0
     ORDER BY x.created_at)sql";
constexpr std::string_view kRegions = R"sql(
    SELECT to_jsonb(x) FROM world_regions x
     WHERE x.owner_user_id = $1 AND x.org_id = $2 AND cardinality($3::uuid[]) >= 0)sql";
constexpr std::string_view kItems = R"sql(
    SELECT to_jsonb(x) FROM world_items x
     WHERE x.owner_user_id = $1 AND x.org_id = $2 AND x.status <> 'archived'
       AND NOT (x.kind = 'timer' AND x.status = 'done') AND cardinality($3::uuid[]) >= 0)sql";
constexpr std::string_view kTodos = R"sql(
    SELECT to_jsonb(x) FROM world_todos x
     WHERE x.owner_user_id = $1 AND x.org_id = $2 AND x.status = 'open' AND cardinality($3::uuid[]) >= 0)sql";
constexpr std::string_view kTeams = R"sql(
    SELECT to_jsonb(t) FROM agent_teams t
     WHERE t.owner_user_id = $1 AND $2::uuid IS NOT NULL
       AND (t.lead_agent_id = ANY($3::uuid[])
            OR EXISTS (SELECT 1 FROM agent_team_members m
                        WHERE m.team_id = t.id AND m.member_kind = 'agent' AND m.member_id = ANY($3::uuid[]))))sql";
constexpr std::string_view kTeamMembers = "SELECT to_jsonb(m) FROM agent_team_members m WHERE m.team_id = ANY($1)";
// Only the 20 newest attempts of a report keep their strokes; older ones keep the canvas size.
constexpr std::string_view kPracticeAttempts = R"sql(
    SELECT CASE WHEN x.newest <= 20 THEN to_jsonb(x) - 'coach_message_id' - 'newest'
                ELSE jsonb_set(to_jsonb(x) - 'coach_message_id' - 'newest', '{strokes}',
                               jsonb_strip_nulls(jsonb_build_object('width', x.strokes->'width',
                                                                    'height', x.strokes->'height'))
                               || jsonb_build_object('strokes', '[]'::jsonb)) END
      FROM (SELECT a.*, row_number() OVER (PARTITION BY a.report_id ORDER BY a.n DESC) AS newest
              FROM world_practice_attempts a JOIN world_reports r ON r.id = a.report_id
             WHERE a.user_id = $1 AND r.owner_user_id = $1 AND r.org_id = $2
               AND cardinality($3::uuid[]) >= 0) x
     ORDER BY x.report_id, x.n)sql";
constexpr std::string_view kCoachPrefs = R"sql(
    SELECT to_jsonb(x) FROM world_practice_coach_prefs x
     WHERE x.user_id = $1 AND x.agent_id = ANY($3::uuid[]) AND $2::uuid IS NOT NULL)sql";
constexpr std::string_view kQuests = R"sql(
    SELECT to_jsonb(x) FROM agent_tasks x
     WHERE x.user_id = $1 AND x.org_id = $2 AND cardinality($3::uuid[]) >= 0
     ORDER BY x.created_at)sql";
constexpr std::string_view kMilestones = R"sql(
    SELECT to_jsonb(m) FROM task_milestones m JOIN agent_tasks t ON t.id = m.task_id
     WHERE t.user_id = $1 AND t.org_id = $2 AND cardinality($3::uuid[]) >= 0
     ORDER BY m.task_id, m.position)sql";

}  // namespace

void Source::write_json(core::json::ObjectWriter& w) const {
    w.field("user_id", user_id)
        .field("org_id", org_id)
        .field("org_name", org_name)
        .field("main_agent_id", main_agent_id)
        .field("app_url", app_url);
}

void Bundle::write_json(core::json::ObjectWriter& w) const {
    w.field("format", kFormat).field("version", kVersion).field("exported_at", exported_at);
    w.field("source", source);
    const std::pair<std::string_view, const Rows*> arrays[] = {
        {"agents", &agents},
        {"memories", &memories},
        {"messages", &messages},
        {"skills", &skills},
        {"agent_skills", &agent_skills},
        {"mcp_servers", &mcp_servers},
        {"agent_mcp_servers", &agent_mcp_servers},
        {"subscriptions", &subscriptions},
        {"omp_configs", &omp_configs},
        {"schedules", &schedules},
        {"feeds", &feeds},
        {"rules", &rules},
        {"reports", &reports},
        {"regions", &regions},
        {"items", &items},
        {"todos", &todos},
        {"teams", &teams},
        {"team_members", &team_members},
        {"practice_attempts", &practice_attempts},
        {"practice_coach_prefs", &practice_coach_prefs},
        {"quests", &quests},
        {"milestones", &milestones},
    };
    for (const auto& [key, rows] : arrays) w.field(key, *rows);
}

Result<Rows> export_rows_in(Session& s, std::string_view sql, const Uuid& user, const Uuid& org,
                            const std::vector<Uuid>& agents) {
    Rows out;
    for (auto row : NUBO_TRY(s.query(sql, user, org, agents))) out.push_back(row.get<nlohmann::json>(0));
    return out;
}

Result<Bundle> export_bundle_in(Session& s, const Uuid& user, const Uuid& org, const std::optional<std::string>& app_url) {
    std::set<std::string> present;
    for (auto row : NUBO_TRY(s.query(kTables, kSourceTables))) present.insert(row.get<std::string>("name"));
    auto has = [&](std::string_view table) { return present.contains(std::string(table)); };

    Bundle b;
    b.exported_at = core::now();
    std::vector<Uuid> ids;
    auto rows = [&](std::string_view sql) { return export_rows_in(s, sql, user, org, ids); };
    if (has("agent_profiles")) b.agents = NUBO_TRY(rows(kAgents));
    for (const auto& agent : b.agents) ids.push_back(*core::parse_uuid(agent.at("id").get<std::string>()));

    auto source = NUBO_TRY(s.query_one(kSource, user, org));
    b.source = Source{user, org, source.get_opt<std::string>("org_name"), source.get_opt<Uuid>("main_agent_id"), app_url};

    if (has("agent_sessions")) b.memories = NUBO_TRY(rows(kMemories));
    if (has("agent_messages")) b.messages = NUBO_TRY(rows(kMessages));
    if (has("world_skills")) b.skills = NUBO_TRY(rows(kSkills));
    if (has("agent_skills") && has("world_skills")) b.agent_skills = NUBO_TRY(rows(kAgentSkills));
    if (has("world_mcp_servers")) b.mcp_servers = NUBO_TRY(rows(kServers));
    if (has("agent_mcp_servers") && has("world_mcp_servers")) b.agent_mcp_servers = NUBO_TRY(rows(kAgentServers));
    if (has("agent_subscriptions")) b.subscriptions = NUBO_TRY(rows(kSubscriptions));
    if (has("agent_omp_configs")) b.omp_configs = NUBO_TRY(rows(kOmpConfigs));
    if (has("schedules")) b.schedules = NUBO_TRY(rows(kSchedules));
    if (has("agent_feeds")) b.feeds = NUBO_TRY(rows(kFeeds));
    if (has("world_rules")) b.rules = NUBO_TRY(rows(kRules));
    if (has("world_reports")) b.reports = NUBO_TRY(rows(kReports));
    if (has("world_regions")) b.regions = NUBO_TRY(rows(kRegions));
    if (has("world_items")) b.items = NUBO_TRY(rows(kItems));
    if (has("world_todos")) b.todos = NUBO_TRY(rows(kTodos));
    if (has("agent_teams") && has("agent_team_members")) b.teams = NUBO_TRY(rows(kTeams));
    if (has("world_practice_attempts") && has("world_reports")) b.practice_attempts = NUBO_TRY(rows(kPracticeAttempts));
    if (has("world_practice_coach_prefs")) b.practice_coach_prefs = NUBO_TRY(rows(kCoachPrefs));
    if (has("agent_tasks")) b.quests = NUBO_TRY(rows(kQuests));
    if (has("task_milestones") && has("agent_tasks")) b.milestones = NUBO_TRY(rows(kMilestones));

    for (auto& server : b.mcp_servers)
        if (auto definition = server.find("definition"); definition != server.end()) kit::mask_definition(*definition);
    Rows configs;
    for (auto& row : b.omp_configs) {
        auto config = row.find("config");
        if (config == row.end() || !config->is_string()) continue;
        auto shown = omp_config::masked(config->get<std::string>());
        if (!shown) continue;
        *config = shown->text;
        configs.push_back(std::move(row));
    }
    b.omp_configs = std::move(configs);

    if (has("agent_team_members") && !b.teams.empty()) {
        std::vector<Uuid> teams;
        for (const auto& team : b.teams) teams.push_back(*core::parse_uuid(team.at("id").get<std::string>()));
        for (auto row : NUBO_TRY(s.query(kTeamMembers, teams))) b.team_members.push_back(row.get<nlohmann::json>(0));
    }
    return b;
}

}  // namespace nubo::portable
