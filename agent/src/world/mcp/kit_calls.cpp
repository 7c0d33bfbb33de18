// The kit of the person's agents: what is installed and who holds it, installing skills and tool
// servers for one agent, and giving or taking away what is installed.
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/environment/entries.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/builtin_skills.hpp"
#include "shared/src/kit/mcp_servers.hpp"
#include "shared/src/kit/sealed_definition.hpp"
#include "shared/src/kit/skills.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::mcp {

namespace {

using agents::WorldAgent;
using core::db::Session;

struct KitRow {
    std::string name;
    std::string scope;
    std::vector<std::string> holders;
};

void hold(std::vector<KitRow>& rows, const std::string& name, const std::string& agent) {
    auto row = std::ranges::find_if(rows, [&](const KitRow& r) { return r.name == name && r.scope != "global"; });
    if (row != rows.end()) row->holders.push_back(agent);
}

std::string section(std::string_view title, const std::vector<KitRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& r : rows)
        lines.push_back(fmt::format("- {}: {}", r.name,
                                    r.scope == "global"    ? std::string("everyone")
                                    : r.holders.empty()    ? std::string("nobody yet")
                                                           : fmt::format("{}", fmt::join(r.holders, ", "))));
    return fmt::format("{}:\n{}", title, lines.empty() ? std::string("- none") : fmt::format("{}", fmt::join(lines, "\n")));
}

Reply kit_in(Session& s, const Server* self, const json&) {
    const auto& me = self->agent;
    std::vector<KitRow> servers, skills;
    std::vector<std::string> duplicates;
    for (const auto& e : NUBO_TRY(kit::list_mcp_servers_in(s, me.org_id))) {
        servers.push_back({e.name, e.scope, {}});
        if (e.duplicate_of)
            duplicates.push_back(fmt::format(
                "- {} has the same definition as {}; agents get it once, so uninstall one of them", e.name, *e.duplicate_of));
    }
    bool reach = NUBO_TRY(self->admin_reach_in(s));
    for (const auto& e : NUBO_TRY(kit::visible_skills_in(s, me.owner_user_id, reach, me.org_id)))
        skills.push_back({e.name, e.scope, {}});
    for (const auto& a : NUBO_TRY(agents::list_agents_in(s, me.org_id))) {
        if (!a.owner_user_id || a.owner_user_id != me.owner_user_id) continue;
        for (const auto& e : NUBO_TRY(kit::mcp_servers_for_in(s, a.id))) hold(servers, e.name, a.name);
        for (const auto& e : NUBO_TRY(kit::skills_for_in(s, a.id))) hold(skills, e.name, a.name);
    }
    auto out = fmt::format("{}\n{}", section("MCP servers", servers), section("Skills", skills));
    if (!duplicates.empty()) out += fmt::format("\nDuplicates:\n{}", fmt::join(duplicates, "\n"));
    return out;
}

// The names the definition refers to that the agent does not hold; the refusal of a malformed one.
Result<std::vector<std::string>> missing_keys_in(Session& s, const json& definition, const Uuid& agent) {
    auto names = environment::secret_reference_names(definition);
    if (!names) return fail(std::move(names.error()));
    std::vector<std::string> missing;
    if (names->empty()) return missing;
    auto granted = NUBO_TRY(environment::environment_names_for_agent_in(s, agent));
    for (const auto& n : *names)
        if (std::ranges::find(granted, n) == granted.end()) missing.push_back(n);
    return missing;
}

Reply equip_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("install"));
    auto target = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    bool remove = arg_flag(arguments, "remove").value_or(false);
    const auto& me = self->agent;
    std::vector<std::string> changes;
    if (auto name = arg_text(arguments, "mcp_server")) {
        auto entries = NUBO_TRY(kit::list_mcp_servers_in(s, me.org_id));
        auto entry = std::ranges::find_if(entries, [&](const kit::McpServerEntry& e) { return e.name == *name; });
        if (entry == entries.end()) return fail(fmt::format("no MCP server named {}; check kit", *name));
        if (!remove) {
            if (!NUBO_TRY(kit::mcp_server_usable_by_in(s, entry->id, me.org_id, me.owner_user_id)))
                return fail(fmt::format("{} was installed by someone else; install your own copy with install_mcp_server",
                                        entry->name));
            auto missing = NUBO_TRY(missing_keys_in(s, entry->definition, target.id));
            if (!missing.empty())
                return fail(fmt::format("{} needs {} granted to {} first (grant_environment_key)", entry->name,
                                        fmt::join(missing, ", "), target.name));
        }
        NUBO_TRY(kit::attach_mcp_server_in(s, target.id, entry->id, !remove));
        changes.push_back("MCP server " + entry->name);
    }
    if (auto name = arg_text(arguments, "skill")) {
        auto skills = NUBO_TRY(kit::visible_skills_in(s, me.owner_user_id, false, me.org_id));
        auto skill = std::ranges::find_if(skills, [&](const kit::SkillEntry& e) { return e.name == *name; });
        if (skill == skills.end()) return fail(fmt::format("no skill named {}; check kit", *name));
        if (!remove && kit::notes_skill(skill->name))
            return fail(fmt::format("{} is an agent's notes; each agent keeps its own with update_my_notes", skill->name));
        NUBO_TRY(kit::attach_skill_in(s, target.id, skill->id, !remove));
        changes.push_back("skill " + skill->name);
    }
    if (changes.empty()) return fail("name an mcp_server or a skill");
    return fmt::format("{} {} {} {}. It applies from their next session.", remove ? "Took" : "Gave",
                       fmt::join(changes, " and "), remove ? "away from" : "to", target.name);
}

// The agent an install names, when the caller may manage it; none without one.
Result<std::optional<WorldAgent>> install_target_in(Session& s, const Server* self, const json& arguments) {
    auto reference = arg_text(arguments, "agent");
    if (!reference) return std::optional<WorldAgent>{};
    return std::optional<WorldAgent>(NUBO_TRY(self->managed_agent_in(s, *reference)));
}

struct SkillInstall {
    kit::NewSkill skill;
    std::optional<WorldAgent> target;
};

Reply store_skill_in(Session& s, const Server* self, const SkillInstall& install) {
    auto stored = NUBO_TRY(kit::upsert_skill_in(s, install.skill, self->agent.owner_user_id, self->agent.org_id));
    if (!install.target) return fmt::format("Installed skill {}{}.", stored.name, "; attach it to an agent to use it");
    NUBO_TRY(kit::attach_skill_in(s, install.target->id, stored.id, true));
    return fmt::format("Installed skill {} for {}.", stored.name, install.target->name);
}

core::Task<Reply> install_skill_body(const Server& server, json arguments) {
    if (auto allowed = server.require("install"); !allowed) co_return std::unexpected(std::move(allowed.error()));
    if (auto allowed = server.require_global_install_access(arg_flag(arguments, "global").value_or(false)); !allowed)
        co_return std::unexpected(std::move(allowed.error()));
    auto store = server.world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    const Server* self = &server;
    auto target = co_await (*store)->transact(install_target_in, self, arguments);
    if (!target) co_return std::unexpected(std::move(target.error()));

    auto url = arg_text(arguments, "url");
    kit::SkillMarkdown parsed;
    if (auto body = arg_text(arguments, "body")) {
        parsed = kit::parse_skill_markdown(*body);
    } else if (url) {
        auto fetched = co_await kit::fetch_skill(*url);
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        parsed = std::move(*fetched);
    } else if (auto builtin = arg_text(arguments, "builtin")) {
        auto text = kit::builtin_skill(*builtin);
        if (!text) co_return fail(fmt::format("no built-in skill named {}", *builtin));
        parsed = kit::parse_skill_markdown(*text);
    } else {
        co_return fail("give a url, a body or a builtin");
    }
    auto name = arg_text(arguments, "name");
    if (!name) name = parsed.name;
    if (!name) co_return fail("name is required");
    SkillInstall install{.skill = {.name = *name,
                                   .description = arg_text(arguments, "description").or_else([&] { return parsed.description; })
                                                      .value_or(""),
                                   .body = std::move(parsed.body),
                                   .source_url = url,
                                   .scope = "agent"},
                         .target = std::move(*target)};
    co_return co_await (*store)->transact(store_skill_in, self, install);
}

Reply install_mcp_server_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("install"));
    auto name = NUBO_TRY(required_text(arguments, "name"));
    const auto* definition = arg_value(arguments, "definition");
    if (!definition) return fail("definition is required");
    if (auto transport = environment::validate_mcp_transport(*definition); !transport)
        return fail(std::move(transport.error()));
    if (name == "world") return fail("that name is reserved");
    NUBO_TRY(self->require_global_install_access(arg_flag(arguments, "global").value_or(false)));
    auto references = environment::secret_reference_names(*definition);
    if (!references) return fail(std::move(references.error()));
    auto target = NUBO_TRY(install_target_in(s, self, arguments));
    if (target) {
        auto missing = NUBO_TRY(missing_keys_in(s, *definition, target->id));
        if (!missing.empty())
            return fail(fmt::format("grant {} to {} in Settings > Keys first", fmt::join(missing, ", "), target->name));
    } else if (!references->empty()) {
        return fail("choose an agent after granting the environment key in Settings > Keys");
    }
    auto sealed = NUBO_TRY(kit::seal_definition(*definition));
    auto entry = NUBO_TRY(
        kit::upsert_mcp_server_in(s, name, sealed, "agent", self->agent.owner_user_id, self->agent.org_id));
    if (!target) return fmt::format("Installed MCP server {}{}.", entry.name, "");
    NUBO_TRY(kit::attach_mcp_server_in(s, target->id, entry.id, true));
    return fmt::format("Installed MCP server {} for {}. It is available from their next session.", entry.name,
                       target->name);
}

}  // namespace

Result<void> Server::require_global_install_access(bool global) const {
    if (global) return fail("agents cannot install something for everyone; an admin adds shared servers and skills in the app");
    return {};
}

const Bodies& kit_bodies() {
    static const Bodies table = {
        {"kit", &store_body<kit_in>},
        {"equip", &store_body<equip_in>},
        {"install_skill", &install_skill_body},
        {"install_mcp_server", &store_body<install_mcp_server_in>},
    };
    return table;
}

}  // namespace nubo::mcp
