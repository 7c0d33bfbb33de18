#include "shared/src/agents/agent_lookups.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"

#include <string>

namespace nubo::agents {

namespace {

using core::db::Session;

// An id matches in its text form only (lower case with hyphens).
constexpr std::string_view kFindByReference = R"sql(
     WHERE ($2::uuid IS NULL OR agent_profiles.org_id = $2)
       AND (id::text = $1 OR lower(slug) = lower($1) OR lower(name) = lower($1)
            OR EXISTS (SELECT 1 FROM agent_slug_aliases aa
                        WHERE aa.agent_id = agent_profiles.id AND lower(aa.slug) = lower($1)))
     ORDER BY lower(slug) = lower($1) DESC, lower(name) = lower($1) DESC,
              (id::text = $1 OR lower(slug) = lower($1) OR lower(name) = lower($1)) DESC
     LIMIT 1)sql";

// Two rows mean the name is ambiguous.
constexpr std::string_view kFindByPersonName = R"sql(
     WHERE ($2::uuid IS NULL OR agent_profiles.org_id = $2)
       AND id IN (SELECT pm.main_agent_id FROM org_members pm JOIN users pu ON pu.id = pm.user_id
                   WHERE pm.main_agent_id IS NOT NULL AND lower(pu.name) = lower($1)
                     AND ($2::uuid IS NULL OR pm.org_id = $2))
     LIMIT 2)sql";

constexpr std::string_view kMainAgentIn = R"sql(
    SELECT COALESCE(m.main_agent_id,
                    (SELECT a.id FROM users pu JOIN agent_profiles a ON a.id = pu.main_agent_id AND a.org_id = $2
                      WHERE pu.id = $1)) AS main_agent_id
      FROM org_members m WHERE m.org_id = $2 AND m.user_id = $1)sql";

constexpr std::string_view kMainAgentFor = R"sql(
     WHERE id = COALESCE(
         (SELECT pm.main_agent_id FROM org_members pm WHERE pm.user_id = $1 AND pm.org_id = world_active_org($1)),
         (SELECT pu.main_agent_id FROM users pu WHERE pu.id = $1 AND world_active_org($1) IS NULL)))sql";

constexpr std::string_view kOwnedAgentIds = "SELECT id FROM agent_profiles WHERE owner_user_id = $1";

constexpr std::string_view kHiddenAgents = R"sql(
    SELECT id FROM agent_profiles
     WHERE org_id = $3 AND $2 = false AND visibility = 'private' AND owner_user_id IS DISTINCT FROM $1)sql";

Result<std::vector<WorldAgent>> agents(Session& s, const std::string& sql, const auto&... args) {
    auto rows = NUBO_TRY(s.query(sql, args...));
    std::vector<WorldAgent> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(WorldAgent::from_row(row));
    return out;
}

Result<std::optional<WorldAgent>> one_agent(Session& s, const std::string& sql, const auto&... args) {
    auto row = NUBO_TRY(s.query_opt(sql, args...));
    if (!row) return std::optional<WorldAgent>{};
    return WorldAgent::from_row(*row);
}

// The reference without white space around it and without the at signs that mark a handle.
std::string reference_key(std::string_view reference) {
    auto key = core::text::trim(reference);
    while (key.starts_with('@')) key.remove_prefix(1);
    return std::string(core::text::trim(key));
}

}  // namespace

Result<std::optional<WorldAgent>> get_agent_in(Session& s, const Uuid& id) {
    static const std::string sql = select_agents_sql("WHERE id = $1");
    return one_agent(s, sql, id);
}

Result<std::vector<WorldAgent>> list_all_agents_in(Session& s) {
    static const std::string sql = select_agents_sql("ORDER BY created_at");
    return agents(s, sql);
}

Result<std::vector<WorldAgent>> list_agents_in(Session& s, const std::optional<Uuid>& org) {
    static const std::string sql = select_agents_sql("WHERE agent_profiles.org_id = $1 ORDER BY created_at");
    return agents(s, sql, org);
}

Result<std::optional<WorldAgent>> find_agent_in(Session& s, std::string_view reference, const std::optional<Uuid>& org) {
    static const std::string by_reference = select_agents_sql(kFindByReference);
    static const std::string by_person = select_agents_sql(kFindByPersonName);
    auto key = reference_key(reference);
    if (auto found = NUBO_TRY(one_agent(s, by_reference, key, org))) return found;
    auto mains = NUBO_TRY(agents(s, by_person, key, org));
    if (mains.size() != 1) return std::optional<WorldAgent>{};
    return std::move(mains.front());
}

Result<std::optional<Uuid>> main_agent_in(Session& s, const Uuid& user, const Uuid& org) {
    auto member = NUBO_TRY(member_main_agent_in(s, user, org));
    return member ? *member : std::nullopt;
}

Result<std::optional<std::optional<Uuid>>> member_main_agent_in(Session& s, const Uuid& user, const Uuid& org) {
    auto row = NUBO_TRY(s.query_opt(kMainAgentIn, user, org));
    if (!row) return std::optional<std::optional<Uuid>>{};
    return std::optional(row->get_opt<Uuid>("main_agent_id"));
}

Result<std::optional<WorldAgent>> main_agent_for_in(Session& s, const Uuid& user) {
    static const std::string sql = select_agents_sql(kMainAgentFor);
    return one_agent(s, sql, user);
}

Result<std::set<Uuid>> owned_agent_ids_in(Session& s, const Uuid& user) {
    auto rows = NUBO_TRY(s.query(kOwnedAgentIds, user));
    std::set<Uuid> out;
    for (auto row : rows) out.insert(row.get<Uuid>("id"));
    return out;
}

Result<std::vector<Uuid>> hidden_agents_in(Session& s, const orgs::Viewer& viewer) {
    auto rows = NUBO_TRY(s.query(kHiddenAgents, viewer.user_id, viewer.role == orgs::Role::admin, viewer.org_id));
    std::vector<Uuid> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(row.get<Uuid>("id"));
    return out;
}

}  // namespace nubo::agents
