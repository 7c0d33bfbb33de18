// The person's standing rules as their agents read them, and the environment keys their agents
// hold: who holds which, and granting or taking one away. Values never pass through here.
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/environment/entries.hpp"
#include "shared/src/rules/world_rule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace nubo::mcp {

namespace {

using core::db::Session;

constexpr std::size_t kRuleLine = 300;

Reply rules_in(Session& s, const Server* self, const json& arguments) {
    auto owner = NUBO_TRY(self->owner());
    auto rules = NUBO_TRY(rules::list_rules_in(s, owner, self->agent.org_id));
    auto off = [](const rules::WorldRule& r) { return r.enabled ? "" : ", off"; };
    if (auto id = arg_text(arguments, "id")) {
        auto key = core::text::lower_ascii(*id);
        auto rule = std::ranges::find_if(rules, [&](const rules::WorldRule& r) { return core::to_string(r.id).starts_with(key); });
        if (rule == rules.end()) return fail(fmt::format("no rule with id {}; check rules", *id));
        return fmt::format("{} [{}{}]\n{}", core::to_string(rule->id), rule->scope, off(*rule), core::text::trim(rule->body));
    }
    if (rules.empty()) return std::string("No rules.");
    std::vector<std::string> lines;
    for (const auto& r : rules)
        lines.push_back(fmt::format("- {} [{}{}{}] {}{}", short_id(r.id), r.scope, r.user_id ? "" : ", global", off(r),
                                    short_text(r.body, kRuleLine),
                                    r.github_repos.empty()
                                        ? std::string()
                                        : fmt::format(" (pull request actions in {})", fmt::join(r.github_repos, ", "))));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Reply environment_keys_in(Session& s, const Server* self, const json&) {
    const auto& me = self->agent;
    if (!self->can("oversee")) {
        auto names = NUBO_TRY(environment::environment_names_for_agent_in(s, me.id));
        if (names.empty()) return std::string("No environment keys are granted to you.");
        std::vector<std::string> lines;
        for (const auto& n : names) lines.push_back("- " + n);
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
    std::map<Uuid, std::string> names;
    for (const auto& a : NUBO_TRY(agents::list_agents_in(s, me.org_id))) names.emplace(a.id, a.name);
    auto owner = NUBO_TRY(self->owner());
    std::vector<std::string> lines;
    for (const auto& e : NUBO_TRY(environment::list_environment_in(s, owner))) {
        std::vector<std::string> holders;
        for (const auto& id : e.agent_ids)
            if (auto found = names.find(id); found != names.end()) holders.push_back(found->second);
        lines.push_back(fmt::format("- {}: {}", e.name,
                                    holders.empty() ? std::string("not granted")
                                                    : fmt::format("granted to {}", fmt::join(holders, ", "))));
    }
    std::string wanted;
    for (const auto& w : NUBO_TRY(environment::wanted_keys_in(s, owner)))
        if (!w.keys.empty()) wanted += fmt::format("\n{} wants: {}", w.agent_name, fmt::join(w.keys, ", "));
    if (lines.empty())
        return "No environment keys are configured. Add them in Settings > Keys, then grant them to an agent." + wanted;
    return fmt::format("{}{}", fmt::join(lines, "\n"), wanted);
}

Reply grant_environment_key_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_powers"));
    auto key = NUBO_TRY(required_text(arguments, "key"));
    auto target = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    bool revoke = arg_flag(arguments, "revoke").value_or(false);
    auto owner = NUBO_TRY(self->owner());
    auto entries = NUBO_TRY(environment::list_environment_in(s, owner));
    auto entry = std::ranges::find_if(entries, [&](const environment::EnvironmentEntry& e) { return e.name == key; });
    if (entry == entries.end())
        return fail(fmt::format("no environment key named {}; your owner adds keys in Settings > Keys", key));
    std::vector<Uuid> holders;
    for (const auto& id : entry->agent_ids)
        if (id != target.id) holders.push_back(id);
    if (!revoke) holders.push_back(target.id);
    NUBO_TRY(environment::set_environment_agents_in(s, owner, key, std::move(holders)));
    return fmt::format("{} {} {} {}. It applies from their next session.", revoke ? "Took" : "Granted", key,
                       revoke ? "away from" : "to", target.name);
}

}  // namespace

const Bodies& rule_key_bodies() {
    static const Bodies table = {
        {"rules", &store_body<rules_in>},
        {"environment_keys", &store_body<environment_keys_in>},
        {"grant_environment_key", &store_body<grant_environment_key_in>},
    };
    return table;
}

}  // namespace nubo::mcp
