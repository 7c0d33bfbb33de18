#include "shared/src/command_rules/records.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shared/src/command_rules/command_rules.hpp"

#include <fmt/format.h>

namespace nubo::command_rules {

namespace {

constexpr std::string_view kAllAgents = "all agents";

constexpr const char* kAgentRules = R"sql(
SELECT kind, rule FROM world_command_rules
 WHERE owner_user_id = $1 AND (agent_id IS NULL OR agent_id = $2)
 ORDER BY kind, rule
)sql";

}  // namespace

CommandRule CommandRule::from_row(const core::db::Row& row) {
    CommandRule r;
    r.id = row.get<Uuid>("id");
    r.agent_id = row.get_opt<Uuid>("agent_id");
    r.kind = row.get<std::string>("kind");
    r.rule = row.get<std::string>("rule");
    r.created_by = row.get<std::string>("created_by");
    r.created_at = row.get<Timestamp>("created_at");
    return r;
}

void CommandRule::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("agent_id", agent_id)
        .field("kind", kind)
        .field("rule", rule)
        .field("created_by", created_by)
        .field("created_at", created_at);
}

std::string CommandRule::listing_line(const std::map<Uuid, std::string>& agent_names) const {
    std::string_view scope = kAllAgents;
    if (agent_id) {
        if (auto it = agent_names.find(*agent_id); it != agent_names.end()) scope = it->second;
    }
    return fmt::format("- {} `{}` ({})", kind, rule, scope);
}

bool CommandRule::matches(std::string_view k, std::string_view text, const std::optional<Uuid>& agent) const {
    return kind == k && rule == text && agent_id == agent;
}

std::optional<Policy> Policy::from_rules(const std::vector<std::pair<std::string, std::string>>& rules) {
    Policy p;
    for (const auto& [kind, text] : rules) {
        auto words = parse_rule(text);
        if (!words) continue;
        (kind == "allow" ? p.allow : p.deny).push_back(std::move(*words));
    }
    if (p.allow.empty() && p.deny.empty()) return std::nullopt;
    return p;
}

Policy Policy::read_json(core::json::Reader& r) {
    Policy p;
    p.allow = r.defaulted<std::vector<std::vector<std::string>>>("allow");
    p.deny = r.defaulted<std::vector<std::vector<std::string>>>("deny");
    return p;
}

void Policy::write_json(core::json::ObjectWriter& w) const { w.field("allow", allow).field("deny", deny); }

Result<std::optional<Policy>> policy_in(core::db::Session& s, const Uuid& owner, const Uuid& agent) {
    auto rows = NUBO_TRY(s.query(kAgentRules, owner, agent));
    std::vector<std::pair<std::string, std::string>> rules;
    rules.reserve(rows.size());
    for (const auto& row : rows) rules.emplace_back(row.get<std::string>("kind"), row.get<std::string>("rule"));
    return Policy::from_rules(rules);
}

}  // namespace nubo::command_rules
