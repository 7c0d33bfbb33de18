#include "shared/src/kit/secrets.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/providers/providers.hpp"
#include "shared/src/redaction/redactor.hpp"

#include <optional>
#include <vector>

namespace nubo::kit {

using core::db::Session;

namespace {

constexpr std::string_view kDictationKey = "WISPR_API_KEY";

constexpr std::string_view kGranted = R"sql(
SELECT e.owner_user_id AS sealed_by,
       CASE WHEN v.name IS NOT NULL THEN e.name || '@' || v.environment ELSE e.name END AS stored_name,
       COALESCE(v.ciphertext, e.ciphertext) AS ciphertext, COALESCE(v.nonce, e.nonce) AS nonce,
       COALESCE(v.vault, e.vault) AS vault, false AS shared
FROM world_environment_agents g
JOIN agent_profiles a ON a.id = g.agent_id
JOIN world_environment e ON e.owner_user_id = g.owner_user_id AND e.name = g.name AND e.owner_user_id = a.owner_user_id
LEFT JOIN world_environment_choices c ON c.agent_id = a.id AND c.owner_user_id = e.owner_user_id AND c.name = e.name
     AND (c.expires_at IS NULL OR c.expires_at > NOW())
LEFT JOIN world_environment_variants v ON v.owner_user_id = c.owner_user_id AND v.name = c.name
     AND v.environment = c.environment
WHERE g.agent_id = $1
UNION ALL
SELECT CASE WHEN se.org_id = '00000000-0000-0000-0000-000000000001'::uuid THEN '00000000-0000-0000-0000-000000000000'::uuid ELSE se.org_id END,
       se.name, se.ciphertext, se.nonce, false, true
FROM world_shared_environment_agents sg
JOIN agent_profiles a ON a.id = sg.agent_id AND a.org_id = sg.org_id
JOIN world_shared_environment se ON se.org_id = sg.org_id AND se.name = sg.name
WHERE sg.agent_id = $1
)sql";

constexpr std::string_view kPrivateOwner =
    "SELECT owner_user_id FROM agent_profiles WHERE id = $1 AND visibility = 'private' AND owner_user_id IS NOT NULL";

constexpr std::string_view kProviderEntries =
    "SELECT name FROM world_environment WHERE owner_user_id = $1 AND NOT vault AND name = ANY($2::text[]) ORDER BY name";

// The value the agent sees of one of its owner's entries: the chosen variant's, else the entry's;
// nothing when that is a vault entry.
constexpr std::string_view kValueForAgent = R"sql(
SELECT CASE WHEN v.name IS NOT NULL THEN e.name || '@' || v.environment ELSE e.name END AS stored_name,
       COALESCE(v.ciphertext, e.ciphertext) AS ciphertext, COALESCE(v.nonce, e.nonce) AS nonce
FROM world_environment e
LEFT JOIN world_environment_choices c ON c.agent_id = $3 AND c.owner_user_id = e.owner_user_id AND c.name = e.name
     AND (c.expires_at IS NULL OR c.expires_at > NOW())
LEFT JOIN world_environment_variants v ON v.owner_user_id = c.owner_user_id AND v.name = c.name
     AND v.environment = c.environment
WHERE e.owner_user_id = $1 AND e.name = $2 AND NOT COALESCE(v.vault, e.vault)
)sql";

// Every part is the name of what the agent may receive and when it last changed.
constexpr std::string_view kKeyVersion = R"sql(
SELECT md5(string_agg(part, ',' ORDER BY part)) FROM (
    SELECT 'u:' || e.name || ':' || e.updated_at::text AS part
      FROM world_environment_agents g
      JOIN agent_profiles a ON a.id = g.agent_id
      JOIN world_environment e ON e.owner_user_id = g.owner_user_id AND e.name = g.name
                              AND e.owner_user_id = a.owner_user_id
     WHERE g.agent_id = $1
    UNION ALL
    SELECT 'c:' || c.name || ':' || c.environment || ':' || v.updated_at::text
      FROM world_environment_choices c
      JOIN world_environment_variants v ON v.owner_user_id = c.owner_user_id AND v.name = c.name
                                       AND v.environment = c.environment
     WHERE c.agent_id = $1 AND (c.expires_at IS NULL OR c.expires_at > NOW())
    UNION ALL
    SELECT 's:' || se.name || ':' || se.updated_at::text
      FROM world_shared_environment_agents sg
      JOIN world_shared_environment se ON se.org_id = sg.org_id AND se.name = sg.name
     WHERE sg.agent_id = $1
    UNION ALL
    SELECT 'm:' || EXISTS (SELECT 1 FROM agent_profiles a
                             JOIN org_members m ON m.org_id = a.org_id AND m.user_id = a.owner_user_id
                             JOIN users u ON u.id = m.user_id AND u.disabled_at IS NULL
                            WHERE a.id = $1)::text
) parts)sql";

Result<std::string> open_text(const Uuid& owner, std::string_view name, const core::crypto::Bytes& ciphertext,
                              const core::crypto::Bytes& nonce) {
    auto bytes = NUBO_TRY(environment::open(owner, name, ciphertext, nonce));
    std::string text(bytes.begin(), bytes.end());
    if (!core::valid_utf8(text)) return std::unexpected(Error(std::string(environment::kDecryptionFailed)));
    return text;
}

}  // namespace

std::string_view key_of(std::string_view stored_name) { return stored_name.substr(0, stored_name.find('@')); }

Result<AgentKeys> keys_for_agent_in(Session& s, const Uuid& agent_id) {
    // The first organisation's shared entries are sealed under the nil id; the others under theirs.
    auto rows = NUBO_TRY(s.query(kGranted, agent_id));
    AgentKeys keys;
    if (rows.empty()) return keys;
    NUBO_TRY(environment::master_key());
    for (const auto& row : rows) {
        const auto sealed_by = row.get<Uuid>("sealed_by");
        const auto stored = row.get<std::string>("stored_name");
        const std::string key(key_of(stored));
        const auto ciphertext = row.get<core::crypto::Bytes>("ciphertext");
        const auto nonce = row.get<core::crypto::Bytes>("nonce");
        if (row.get<bool>("shared")) {
            if (keys.values.contains(key) || keys.vault_refs.contains(key)) continue;
            auto value = NUBO_TRY(open_text(sealed_by, stored, ciphertext, nonce));
            keys.values.try_emplace(key, std::move(value));
        } else if (!row.get<bool>("vault")) {
            auto value = NUBO_TRY(open_text(sealed_by, stored, ciphertext, nonce));
            keys.vault_refs.erase(key);
            keys.own_names.insert(key);
            keys.values[key] = std::move(value);
        } else {
            auto value = NUBO_TRY(open_text(sealed_by, stored, ciphertext, nonce));
            keys.values.erase(key);
            keys.own_names.erase(key);
            keys.vault_refs[key] = std::string(core::text::trim(value));
        }
    }
    return keys;
}

namespace {

// The owner's own provider keys for a private agent, under their aliases too; never the dictation key.
Result<std::map<std::string, std::string>> owner_provider_keys_in(Session& s, const Uuid& agent_id) {
    std::map<std::string, std::string> out;
    auto owner_row = NUBO_TRY(s.query_opt(kPrivateOwner, agent_id));
    if (!owner_row) return out;
    const auto owner = owner_row->get<Uuid>("owner_user_id");
    std::vector<std::string> names;
    for (const auto& p : providers::catalogue()) names.emplace_back(p.env);
    auto present = NUBO_TRY(s.query(kProviderEntries, owner, names));
    for (const auto& row : present) {
        const auto name = row.get<std::string>("name");
        if (name == kDictationKey) continue;
        auto entry = NUBO_TRY(s.query_opt(kValueForAgent, owner, name, agent_id));
        if (!entry) continue;
        auto value = NUBO_TRY(open_text(owner, entry->get<std::string>("stored_name"),
                                        entry->get<core::crypto::Bytes>("ciphertext"),
                                        entry->get<core::crypto::Bytes>("nonce")));
        std::string trimmed(core::text::trim(value));
        if (trimmed.empty()) continue;
        for (const auto& p : providers::catalogue()) {
            if (p.env != name) continue;
            for (auto alias : p.aliases) out[std::string(alias)] = trimmed;
        }
        out[name] = std::move(trimmed);
    }
    return out;
}

}  // namespace

Result<std::map<std::string, std::string>> provider_keys_for_agent_in(Session& s, const std::string& kind, bool mac,
                                                                       const Uuid& agent_id) {
    if (kind == "publish" || mac) return std::map<std::string, std::string>{};
    return owner_provider_keys_in(s, agent_id);
}

Result<std::map<std::string, std::string>> secrets_for_agent_in(Session& s, const Uuid& agent_id) {
    auto out = NUBO_TRY(owner_provider_keys_in(s, agent_id));
    auto keys = NUBO_TRY(keys_for_agent_in(s, agent_id));
    for (auto& [name, value] : keys.values) out[name] = std::move(value);
    return out;
}

Result<redaction::Redactor> redactor_for_agent_in(Session& s, const Uuid& agent_id) {
    auto secrets = NUBO_TRY(secrets_for_agent_in(s, agent_id));
    std::vector<std::string> values;
    values.reserve(secrets.size());
    for (auto& [name, value] : secrets) values.push_back(std::move(value));
    return redaction::Redactor(values);
}

Result<std::string> key_version_in(Session& s, const Uuid& agent_id) {
    return s.query_scalar<std::string>(kKeyVersion, agent_id);
}

}  // namespace nubo::kit
