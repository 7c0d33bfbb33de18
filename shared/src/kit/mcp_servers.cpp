#include "shared/src/kit/mcp_servers.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/masking.hpp"

namespace nubo::kit {

namespace {

using core::db::Session;

constexpr std::string_view kTaken = "MCP server name belongs to another owner";

// Definitions are objects (every install checks the transport), so "- 'shared'" applies.
constexpr std::string_view kList = R"sql(
    SELECT m.id, m.name, m.definition, m.scope, m.enabled, m.created_at,
           (SELECT min(d.name) FROM world_mcp_servers d
             WHERE d.org_id = m.org_id AND d.name < m.name AND d.created_by IS NOT DISTINCT FROM m.created_by
               AND d.definition - 'shared' = m.definition - 'shared') AS duplicate_of
      FROM world_mcp_servers m
     WHERE m.org_id = $1
     ORDER BY m.name)sql";

constexpr std::string_view kUpsert = R"sql(
    INSERT INTO world_mcp_servers (name, definition, scope, created_by, org_id) VALUES ($1, $2, $3, $4, $5)
    ON CONFLICT (name) DO UPDATE SET definition = EXCLUDED.definition, scope = EXCLUDED.scope, enabled = TRUE
     WHERE world_mcp_servers.created_by IS NOT DISTINCT FROM EXCLUDED.created_by
       AND world_mcp_servers.org_id = EXCLUDED.org_id
    RETURNING id, name, definition, scope, enabled, created_at)sql";

constexpr std::string_view kDelete = "DELETE FROM world_mcp_servers WHERE id = $1 AND org_id = $2";

constexpr std::string_view kAttach = R"sql(
    INSERT INTO agent_mcp_servers (agent_id, server_id)
    SELECT a.id, m.id FROM agent_profiles a JOIN world_mcp_servers m ON m.id = $2 AND m.org_id = a.org_id
     WHERE a.id = $1
    ON CONFLICT DO NOTHING)sql";

constexpr std::string_view kDetach = "DELETE FROM agent_mcp_servers WHERE agent_id = $1 AND server_id = $2";

constexpr std::string_view kUse = "SELECT scope, created_by, definition FROM world_mcp_servers WHERE id = $1 AND org_id = $2";

constexpr std::string_view kForAgent = R"sql(
    SELECT id, name, definition, scope, enabled, created_at FROM (
        SELECT DISTINCT ON (m.definition - 'shared') m.id, m.name, m.definition, m.scope, m.enabled, m.created_at
          FROM world_mcp_servers m JOIN agent_profiles a ON a.id = $1 AND m.org_id = a.org_id
         WHERE m.enabled
           AND (m.scope = 'global'
                OR EXISTS (SELECT 1 FROM agent_mcp_servers l WHERE l.agent_id = a.id AND l.server_id = m.id))
         ORDER BY m.definition - 'shared', m.name) kit
     ORDER BY name)sql";

Result<std::vector<McpServerEntry>> entries(Session& s, std::string_view sql, const auto&... args) {
    std::vector<McpServerEntry> out;
    for (auto row : NUBO_TRY(s.query(sql, args...))) out.push_back(McpServerEntry::from_row(row));
    return out;
}

}  // namespace

McpServerEntry McpServerEntry::from_row(const core::db::Row& row) {
    return McpServerEntry{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .definition = row.get<nlohmann::json>("definition"),
        .scope = row.get<std::string>("scope"),
        .enabled = row.get<bool>("enabled"),
        .created_at = row.get<Timestamp>("created_at"),
        .duplicate_of = row.has("duplicate_of") ? row.get_opt<std::string>("duplicate_of") : std::nullopt,
    };
}

McpServerEntry McpServerEntry::masked() const {
    McpServerEntry out = *this;
    out.definition = masked_definition(definition);
    return out;
}

void McpServerEntry::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("name", name)
        .field("definition", definition)
        .field("scope", scope)
        .field("enabled", enabled)
        .field("created_at", created_at)
        .field_if_some("duplicate_of", duplicate_of);
}

Result<std::vector<McpServerEntry>> list_mcp_servers_in(Session& s, const std::optional<Uuid>& org) {
    if (!org) return std::vector<McpServerEntry>{};
    return entries(s, kList, *org);
}

Result<McpServerEntry> upsert_mcp_server_in(Session& s, std::string_view name, const nlohmann::json& definition,
                                            std::string_view scope, const std::optional<Uuid>& creator,
                                            const std::optional<Uuid>& org) {
    if (auto transport = environment::validate_mcp_transport(definition); !transport) return fail(transport.error());
    auto row = NUBO_TRY(s.query_opt(kUpsert, name, definition, scope, creator, org));
    if (!row) return fail(std::string(kTaken));
    return McpServerEntry::from_row(*row);
}

Result<std::uint64_t> delete_mcp_server_in(Session& s, const Uuid& entry, const std::optional<Uuid>& org) {
    return static_cast<std::uint64_t>(NUBO_TRY(s.exec(kDelete, entry, org)));
}

Result<void> attach_mcp_server_in(Session& s, const Uuid& agent, const Uuid& entry, bool attach) {
    NUBO_TRY(s.exec(attach ? kAttach : kDetach, agent, entry));
    return {};
}

Result<std::optional<McpServerUse>> mcp_server_use_in(Session& s, const Uuid& entry, const std::optional<Uuid>& org) {
    auto row = NUBO_TRY(s.query_opt(kUse, entry, org));
    if (!row) return std::optional<McpServerUse>{};
    return std::optional(McpServerUse{
        .scope = row->get<std::string>("scope"),
        .created_by = row->get_opt<Uuid>("created_by"),
        .definition = row->get<nlohmann::json>("definition"),
    });
}

bool usable_by(const McpServerUse& entry, const std::optional<Uuid>& person) {
    if (entry.scope == "global") return true;
    if (entry.created_by && person && *entry.created_by == *person) return true;
    return keyless_definition(entry.definition);
}

Result<bool> mcp_server_usable_by_in(Session& s, const Uuid& entry, const std::optional<Uuid>& org,
                                     const std::optional<Uuid>& person) {
    auto use = NUBO_TRY(mcp_server_use_in(s, entry, org));
    return use && usable_by(*use, person);
}

Result<std::vector<McpServerEntry>> mcp_servers_for_in(Session& s, const Uuid& agent) {
    return entries(s, kForAgent, agent);
}

Result<Secrets> without_mcp_secrets_in(Session& s, const Uuid& agent, Secrets secrets) {
    if (secrets.empty()) return secrets;
    for (const auto& entry : NUBO_TRY(mcp_servers_for_in(s, agent))) {
        auto names = environment::secret_reference_names(entry.definition);
        if (!names) continue;
        for (const auto& name : *names) secrets.erase(name);
    }
    return secrets;
}

}  // namespace nubo::kit
