// The key set: which environment of a multi-value key each agent uses, and which command rules
// hold. Only an owned agent that holds "govern" gets it, and never on a shared device.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

// Which back-ends the command rules reach; only the command-rule tools say it.
constexpr std::string_view kCommandRulesReach =
    "Rules are checked for Claude Code quests and for OpenCode quests that run outside the sandbox; Codex, Cursor and "
    "oh-my-pi run commands their own way and use their own allow lists instead";

}  // namespace

std::vector<json> Server::key_tools() const {
    if (!agent.owner_user_id || shared_device || !agent.has_power("govern")) return {};
    std::vector<json> out;
    out.push_back(tool("key_environments",
                       "List your person's keys that have more than one value (environments such as staging or a "
                       "second account) and which environment each of their agents uses. Shows names only, never "
                       "values; values are added by your person under Settings > Keys.",
                       json::object(), {}));
    out.push_back(tool(
        "use_key_environment",
        concat({"Switch one of your person's agents, or you, to the value of a key from another environment (for "
                "example the CLAUDE_CODE_OAUTH_TOKEN from staging), or back to default. Leave key empty to switch "
                "every key that has that environment. hours makes it temporary; it goes back to default by itself "
                "after that. It only picks between values your person already saved and never grants a key the agent "
                "does not have. Takes effect on the agent's next run. Use it ",
                kOwnerAsks, "."}),
        json::object(
            {{"agent", string_param(kAgentOrYou)},
             {"key", string_param("Key name like ANTHROPIC_API_KEY, optional; empty switches every key that has this "
                                  "environment")},
             {"environment", string_param("Environment name like staging, or default to go back")},
             {"hours", typed("integer", "Go back to default after this many hours, 1 to 720, optional")}}),
        {"environment"}));
    out.push_back(tool(
        "command_rules",
        concat({"List the command rules your person set: allow rules (when there are any, an agent may only run the "
                "listed commands, plus harmless shell builtins like cd and echo) and deny rules (always blocked). A "
                "rule is a command and its first words, like git push or npm test. ",
                kCommandRulesReach, "."}),
        json::object(), {}));
    out.push_back(tool(
        "change_command_rule",
        concat({"Add or remove one command rule for one of your person's agents, or for all of them when agent is "
                "empty. kind allow lets an agent run that command (any allow rule turns on allow-only mode for that "
                "agent), kind deny blocks it. Adding allow rules restricts an agent that had none, so say so when you "
                "add the first one. ",
                kCommandRulesReach, ". Use it ", kOwnerAsks, "."}),
        json::object({{"action", string_param("add or remove")},
                      {"kind", string_param("allow or deny")},
                      {"rule", string_param("The command and its first words, like git push, npm run build or "
                                            "terraform apply")},
                      {"agent", string_param("Agent name or slug, optional; empty means all of your person's "
                                             "agents")}}),
        {"action", "kind", "rule"}));
    return out;
}

}  // namespace nubo::mcp
