#include "shared/src/roster/fork.hpp"

#include "core/db/session.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/kit/mcp_servers.hpp"
#include "shared/src/quests/fork_memory.hpp"
#include "shared/src/rooms/room_sql.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::int32_t kMemoryMessages = 200;
constexpr std::int32_t kMemoryQuests = 15;

constexpr std::string_view kSource = R"sql(
    SELECT name, owner_user_id, cli, model FROM agent_profiles WHERE id = $1 FOR SHARE)sql";

constexpr std::string_view kInsert = R"sql(
    INSERT INTO agent_profiles (slug, name, avatar_emoji, cli, model, persona, look, gear, tags, expertise,
                                revoked_powers, role, visibility, owner_user_id)
    SELECT $2, $3, avatar_emoji, cli, model, persona, look, gear, tags, expertise, revoked_powers, 'worker',
           'private', $4
      FROM agent_profiles WHERE id = $1
    RETURNING id)sql";

// The source's own notes skill stays with it.
constexpr std::string_view kCopySkills = R"sql(
    INSERT INTO agent_skills (agent_id, skill_id)
    SELECT $2, l.skill_id FROM agent_skills l JOIN world_skills k ON k.id = l.skill_id
     WHERE l.agent_id = $1 AND NOT (k.scope = 'agent' AND k.name LIKE '%-notes')
    ON CONFLICT DO NOTHING)sql";

constexpr std::string_view kServers = R"sql(
    SELECT m.id, m.scope, m.created_by, m.definition FROM agent_mcp_servers l
      JOIN world_mcp_servers m ON m.id = l.server_id
     WHERE l.agent_id = $1 ORDER BY m.name)sql";

constexpr std::string_view kLinkServers =
    "INSERT INTO agent_mcp_servers (agent_id, server_id) SELECT $1, UNNEST($2::uuid[]) ON CONFLICT DO NOTHING";

constexpr std::string_view kForkDefinitions = R"sql(
    SELECT m.definition FROM agent_mcp_servers l JOIN world_mcp_servers m ON m.id = l.server_id
     WHERE l.agent_id = $1)sql";

constexpr std::string_view kWantedKeys = "UPDATE agent_profiles SET wanted_keys = $2 WHERE id = $1";

constexpr std::string_view kNewMain = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, working_dir, usage_baseline, summary)
    VALUES ($1, 'main', $2, $3, $4, '{}'::jsonb, $5))sql";

// $1 the source, $2 the forker, $3 whether shell talk counts (the forker owns the source), $4 the
// source's name.
const std::string& memory_sql() {
    static const std::string sql =
        "SELECT label, body FROM (\n"
        "  SELECT m.created_at, m.body,\n"
        "         CASE WHEN m.author_kind = 'agent' AND (m.author_agent_id IS NULL OR m.author_agent_id = $1)\n"
        "                   THEN 'you (' || $4::text || ')'\n"
        "              WHEN m.author_kind = 'agent' THEN COALESCE(a.name, 'another agent')\n"
        "              ELSE COALESCE(u.name, 'someone') END AS label\n"
        "    FROM agent_messages m\n"
        "    LEFT JOIN users u ON u.id = m.author_user_id\n"
        "    LEFT JOIN agent_profiles a ON a.id = m.author_agent_id\n"
        "    LEFT JOIN agent_sessions s ON s.id = m.session_id\n"
        "   WHERE m.agent_id = $1 AND " + guests::thread_filter("$1", "$2") + "\n"
        "     AND (s.role IS NULL OR s.role <> 'aside') AND btrim(m.body) <> ''\n"
        "     AND ($3 OR NOT (COALESCE(m.meta->>'kind', '') = 'shell' OR COALESCE(m.meta->>'shell_command', '') = 'true'\n"
        "                     OR COALESCE(m.meta->>'shell_share', '') = 'true'))\n"
        "   ORDER BY m.created_at DESC LIMIT " + std::to_string(kMemoryMessages) + ") recent\n"
        " ORDER BY created_at";
    return sql;
}

// $1 the source, $2 the forker, $3 whether every quest is open to them, $4 whether quests of
// public agents are. Only quests the forker may open reach the fork's memory.
const std::string& quests_sql() {
    static const std::string sql =
        "SELECT t.title, t.status, t.result_content FROM agent_tasks t\n"
        "  JOIN agent_profiles lead ON lead.id = t.assigned_agent_id\n"
        " WHERE t.assigned_agent_id = $1 AND t.org_id IS NOT DISTINCT FROM lead.org_id\n"
        "   AND " + rooms::task_access_sql("t", "lead", "$2", "$3", "$4") + "\n"
        " ORDER BY t.updated_at DESC NULLS LAST LIMIT " + std::to_string(kMemoryQuests);
    return sql;
}

}  // namespace

Result<std::optional<Fork>> fork_agent_in(Session& s, const Uuid& source, std::string_view handle,
                                          std::string_view name, const Forker& forker) {
    auto src = NUBO_TRY(s.query_opt(kSource, source));
    if (!src) return std::optional<Fork>{};
    auto source_name = src->get<std::string>("name");
    auto source_owner = src->get_opt<Uuid>("owner_user_id");
    auto cli = src->get<std::string>("cli");
    auto model = src->get<std::string>("model");

    Fork fork;
    fork.id = NUBO_TRY(s.query_scalar<Uuid>(kInsert, source, handle, name, forker.user));
    NUBO_TRY(s.exec(kCopySkills, source, fork.id));

    std::vector<Uuid> kept;
    for (auto row : NUBO_TRY(s.query(kServers, source))) {
        kit::McpServerUse use{row.get<std::string>("scope"), row.get_opt<Uuid>("created_by"),
                              row.get<nlohmann::json>("definition")};
        if (kit::usable_by(use, forker.user)) kept.push_back(row.get<Uuid>("id"));
    }
    NUBO_TRY(s.exec(kLinkServers, fork.id, kept));

    std::set<std::string> wanted;
    for (auto row : NUBO_TRY(s.query(kForkDefinitions, fork.id)))
        if (auto names = environment::secret_reference_names(row.get<nlohmann::json>("definition")))
            wanted.insert(names->begin(), names->end());
    fork.wanted_keys.assign(wanted.begin(), wanted.end());
    NUBO_TRY(s.exec(kWantedKeys, fork.id, fork.wanted_keys));

    std::vector<quests::MemoryLine> lines;
    bool owns_source = source_owner == forker.user;
    for (auto row : NUBO_TRY(s.query(memory_sql(), source, forker.user, owns_source, source_name)))
        lines.emplace_back(row.get<std::string>("label"), row.get<std::string>("body"));
    std::vector<quests::RecentQuest> recent;
    for (auto row : NUBO_TRY(s.query(quests_sql(), source, forker.user, forker.sees_all_quests,
                                     forker.sees_public_quests)))
        recent.push_back({row.get<std::string>("title"), row.get<std::string>("status"),
                          row.get_opt<std::string>("result_content")});

    auto memory = quests::fork_memory(source_name, forker.display_name, lines, recent);
    NUBO_TRY(s.exec(kNewMain, fork.id, cli, model, "agents/" + core::to_string(fork.id), memory));
    return std::optional(std::move(fork));
}

}  // namespace nubo::roster
