#include "shared/src/environment/entries.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/environment/names.hpp"
#include "shared/src/environment/sealing.hpp"

#include <algorithm>

namespace nubo::environment {

namespace {

using core::db::Session;

constexpr std::string_view kList = R"sql(
    SELECT e.name, e.updated_at, e.vault,
           COALESCE((SELECT array_agg(g.agent_id ORDER BY g.agent_id) FROM world_environment_agents g
                      WHERE g.owner_user_id = e.owner_user_id AND g.name = e.name), '{}') AS agent_ids
      FROM world_environment e
     WHERE e.owner_user_id = $1
     ORDER BY e.name)sql";

constexpr std::string_view kValue = R"sql(
    SELECT ciphertext, nonce FROM world_environment WHERE owner_user_id = $1 AND name = $2 AND NOT vault)sql";

constexpr std::string_view kLockEntry =
    "SELECT 1 FROM world_environment WHERE owner_user_id = $1 AND name = $2 FOR UPDATE";
constexpr std::string_view kLockAgents = R"sql(
    SELECT id FROM agent_profiles WHERE id = ANY($2::uuid[]) AND owner_user_id = $1 ORDER BY id FOR UPDATE)sql";
constexpr std::string_view kClearGrants = "DELETE FROM world_environment_agents WHERE owner_user_id = $1 AND name = $2";
constexpr std::string_view kGrant = R"sql(
    INSERT INTO world_environment_agents (owner_user_id, name, agent_id)
    SELECT $1, $2, a FROM unnest($3::uuid[]) a)sql";

constexpr std::string_view kNamesForAgent = R"sql(
    SELECT g.name FROM world_environment_agents g
      JOIN agent_profiles a ON a.id = g.agent_id AND a.owner_user_id = g.owner_user_id
      JOIN world_environment e ON e.owner_user_id = g.owner_user_id AND e.name = g.name
     WHERE g.agent_id = $1
    UNION
    SELECT sg.name FROM world_shared_environment_agents sg JOIN agent_profiles a ON a.id = sg.agent_id
     WHERE sg.agent_id = $1 AND sg.org_id = a.org_id
    ORDER BY 1)sql";

constexpr std::string_view kWanted = R"sql(
    SELECT a.id, a.name,
           ARRAY(SELECT DISTINCT w FROM unnest(a.wanted_keys) w
                  WHERE NOT EXISTS (SELECT 1 FROM world_environment_agents g
                                     WHERE g.owner_user_id = $1 AND g.agent_id = a.id AND g.name = w)
                  ORDER BY w) AS keys
      FROM agent_profiles a
     WHERE a.owner_user_id = $1 AND cardinality(a.wanted_keys) > 0
     ORDER BY a.name, a.id)sql";

constexpr std::string_view kDismiss = R"sql(
    UPDATE agent_profiles SET wanted_keys = array_remove(wanted_keys, $3)
     WHERE id = $2 AND owner_user_id = $1 AND $3 = ANY(wanted_keys))sql";

}  // namespace

EnvironmentEntry EnvironmentEntry::from_row(const core::db::Row& row) {
    return EnvironmentEntry{
        .name = row.get<std::string>("name"),
        .updated_at = row.get<Timestamp>("updated_at"),
        .agent_ids = row.get<std::vector<Uuid>>("agent_ids"),
        .vault = row.get<bool>("vault"),
    };
}

void EnvironmentEntry::write_json(core::json::ObjectWriter& w) const {
    w.field("name", name).field("updated_at", updated_at).field("agent_ids", agent_ids).field("vault", vault);
}

void WantedKeys::write_json(core::json::ObjectWriter& w) const {
    w.field("agent_id", agent_id).field("agent_name", agent_name).field("keys", keys);
}

Result<std::vector<EnvironmentEntry>> list_environment_in(Session& s, const Uuid& person) {
    std::vector<EnvironmentEntry> out;
    for (auto row : NUBO_TRY(s.query(kList, person))) out.push_back(EnvironmentEntry::from_row(row));
    return out;
}

Result<std::optional<std::string>> environment_value_in(Session& s, const Uuid& person, std::string_view name) {
    auto row = NUBO_TRY(s.query_opt(kValue, person, name));
    if (!row) return std::optional<std::string>{};
    auto bytes = NUBO_TRY(open(person, name, row->get<std::vector<std::uint8_t>>("ciphertext"),
                               row->get<std::vector<std::uint8_t>>("nonce")));
    std::string text(bytes.begin(), bytes.end());
    if (!core::valid_utf8(text)) return fail(std::string(kDecryptionFailed));
    auto value = core::text::trim(text);
    if (value.empty()) return std::optional<std::string>{};
    return std::optional(std::string(value));
}

Result<bool> set_environment_agents_in(Session& s, const Uuid& person, std::string_view name, std::vector<Uuid> agents) {
    if (!valid_name(name)) return fail(Error::refusal(std::string(kInvalidEntry)));
    std::ranges::sort(agents);
    agents.erase(std::ranges::unique(agents).begin(), agents.end());
    if (!NUBO_TRY(s.query_opt(kLockEntry, person, name))) return false;
    auto owned = NUBO_TRY(s.query(kLockAgents, person, agents));
    if (owned.size() != agents.size()) return fail(Error::refusal(std::string(kInvalidGrant)));
    NUBO_TRY(s.exec(kClearGrants, person, name));
    NUBO_TRY(s.exec(kGrant, person, name, agents));
    return true;
}

bool invalid_environment_grant(const Error& e) { return e.is_refusal() && e.message() == kInvalidGrant; }

Result<std::vector<std::string>> environment_names_for_agent_in(Session& s, const Uuid& agent) {
    std::vector<std::string> out;
    for (auto row : NUBO_TRY(s.query(kNamesForAgent, agent))) out.push_back(row.get<std::string>("name"));
    return out;
}

Result<std::vector<WantedKeys>> wanted_keys_in(Session& s, const Uuid& person) {
    std::vector<WantedKeys> out;
    for (auto row : NUBO_TRY(s.query(kWanted, person))) {
        auto keys = row.get<std::vector<std::string>>("keys");
        if (keys.empty()) continue;
        out.push_back({row.get<Uuid>("id"), row.get<std::string>("name"), std::move(keys)});
    }
    return out;
}

Result<bool> dismiss_wanted_key_in(Session& s, const Uuid& person, const Uuid& agent, std::string_view name) {
    return NUBO_TRY(s.exec(kDismiss, person, agent, name)) > 0;
}

}  // namespace nubo::environment
