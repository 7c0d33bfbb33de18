// Changing the owner's rules, moving environment-key grants and granting powers, for an agent that
// holds manage_powers; and the one line a quick chat may offer to remember.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

Tools owner_rule_tools() {
    json model = typed("object",
                       "Pin the CLI and model Nubo picks for crew helpers, default reviewers and new starter team "
                       "seats, when your owner asks for one model everywhere ({} clears it). A choice made on one "
                       "agent or quest still wins");
    model["properties"] = json::object({{"cli", typed("string")}, {"model", typed("string")}});
    Tools out;
    out.push_back(tool(
        "set_rule",
        "Add, change, turn off or delete a rule your owner's agents follow. Without id it adds a rule; with id (from "
        "rules) it changes that rule. Global rules need an admin owner. Only do this when your owner asks.",
        json::object(
            {{"id", string_param("Rule id or its first 8 characters, to change an existing rule")},
             {"body", string_param("Rule text")},
             {"scope",
              string_param(
                  R"(talk (conversations), work (task sessions and reviews), all, or allow: an action your owner approved for good, such as "Delete folders under /tmp that the quest created" or "Run the shell scripts in a repo's scripts folder". Allow rules reach quests and the CLI's safety check, so it stops blocking that action. Write the action and its limits plainly, and only save one your owner granted in this conversation)")},
             {"enabled", typed("boolean")},
             {"delete", typed("boolean")},
             {"github_repos",
              string_list("Allow rules only: owner/repo names where agents may use pr_action (merge a reviewed quest "
                          "pull request, delete its branch, close it, rerun its checks). Replaces the list; an empty "
                          "list allows none. Only what your owner granted in this conversation")},
             {"model", std::move(model)}}),
        {}));
    out.push_back(tool("grant_environment_key",
                       "Let one of your owner's agents use an environment key that already exists, or take it away "
                       "with revoke. Values stay private; you only move grants. Only do this when your owner asks.",
                       json::object({{"key", string_param("Environment key name, from environment_keys")},
                                     {"agent", string_param(kAgentNameOrSlug)},
                                     {"revoke", typed("boolean")}}),
                       {"key", "agent"}));
    out.push_back(
        tool("set_powers",
             "Grant or revoke powers for one of the agents you both work for (or yourself). You can only "
             "grant powers you hold. Powers: manage_agents, assign_others, schedules, install, oversee, "
             "manage_quests, feeds, slack, teams, worldbuild, govern, people, manage_powers.",
             json::object(
                 {{"agent", string_param(kAgentNameOrSlug)}, {"revoke", string_list()}, {"grant", string_list()}}),
             {"agent"}));
    return out;
}

json offer_memory_tool() {
    return tool("offer_memory",
                "Offer to remember one line from this quick chat. Nothing here is kept unless your person agrees, so "
                "use it when something is worth keeping for later: a decision, a preference, a correction, a finding. "
                "They get a Remember button; only then the line is added to your notes. One short line, no secrets.",
                json::object({{"line", string_param("What to remember, one short line written for your future "
                                                    "self")}}),
                {"line"});
}

}  // namespace nubo::mcp
