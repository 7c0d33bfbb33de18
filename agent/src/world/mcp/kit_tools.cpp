// Managing the kit of the owner's agents: installing skills and MCP servers, equipping them, and an
// agent's omp model file. Only for an agent that holds install, off a shared device.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

Tools kit_tools() {
    Tools out;
    out.push_back(tool(
        "install_skill",
        "Install a skill (a markdown playbook) and give it to an agent, or to everyone with global. Pass a GitHub/raw "
        "URL to a SKILL.md, the markdown body, or the name of a built-in skill. Built-in: suggest-quests (finds "
        "worthwhile work and files it as To do suggestions the person approves), repo-team (builds a team for a GitHub "
        "repo from its top contributors and reviewers), goal-kit (finds well-regarded skills and MCP servers for a "
        "goal).",
        json::object({{"agent", string_param(kAgentOptional)},
                      {"builtin", string_param("Built-in skill name, e.g. suggest-quests")},
                      {"url", string_param("GitHub or raw URL of a SKILL.md, or a GitHub folder containing one")},
                      {"body", string_param("Markdown body, if not using a URL")},
                      {"name", string_param("Skill name, defaults to the frontmatter name")},
                      {"description", string_param("When to use it, defaults to the frontmatter description")},
                      {"global", typed("boolean")}}),
        {}));
    out.push_back(tool("equip",
                       "Give an already installed MCP server or skill to one of your owner's agents, or take it away "
                       "with remove. Use kit to see what is installed.",
                       json::object({{"agent", string_param(kAgentNameOrSlug)},
                                     {"mcp_server", string_param(kInstalledMcpServer)},
                                     {"skill", string_param(kInstalledSkill)},
                                     {"remove", typed("boolean", "Take it away instead of giving it")}}),
                       {"agent"}));
    out.push_back(tool(
        "set_omp_models",
        "Save an omp models.yml (providers with baseUrl, api, models) for an agent that runs on omp. Its providers are "
        "merged over the default ones. Put keys in as ${secret:KEY} references, never raw values; masked *** values "
        "from omp_models keep the saved secret. Any key not yet granted shows your owner an Equip card in chat; never "
        "ask for or accept a secret value in chat. clear true removes the config so the agent goes back to the default "
        "models.",
        json::object({{"agent", string_param(kAgentOrYou)},
                      {"config", string_param("The full models.yml text")},
                      {"clear", typed("boolean", "Remove the saved config instead")}}),
        {}));
    out.push_back(tool(
        "install_mcp_server",
        "Install an MCP server and give it to an agent. definition uses the Claude .mcp.json server shape: {command, "
        "args, env} or {type, url, headers}. Use ${secret:KEY} only in env or headers. The key must already exist in "
        "Settings > Keys and be granted to the target agent. Never ask for or accept a secret value in chat.",
        json::object({{"agent", string_param(kAgentOptional)},
                      {"name", string_param("Server name")},
                      {"definition", typed("object")},
                      {"global", typed("boolean")}}),
        {"name", "definition"}));
    return out;
}

}  // namespace nubo::mcp
