// The govern set: pausing, archiving, budgeting and forking the person's other agents, and handing
// the main role on. The two powers it asks interleave in the list, so neither forms one block.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

json agent_only() { return json::object({{"agent", string_param(kAgentNameOrSlug)}}); }

}  // namespace

std::vector<json> Server::govern_tools() const {
    if (!agent.owner_user_id || shared_device) return {};
    std::vector<json> out;
    if (agent.has_power("govern")) {
        out.push_back(tool("pause_agent",
                           concat({"Pause one of your person's agents: it stops taking turns and starting work until "
                                   "resumed, and queued work waits. Running work is not stopped (use stop_run). You "
                                   "cannot pause yourself. Use it ",
                                   kOwnerAsks, "."}),
                           json::object({{"agent", string_param(kAgentNameOrSlug)},
                                         {"reason", string_param("Why, optional; shown on the agent")}}),
                           {"agent"}));
        out.push_back(tool(
            "resume_agent",
            concat({"Resume one of your person's paused agents, whatever paused it (your person, a daily budget, a "
                    "rejected model key), so it picks up its waiting messages and work. A budget pause comes back on "
                    "its next run unless the budget is raised (set_budget). Pauses from the organization stay. Use it ",
                    kOwnerAsks, "."}),
            agent_only(), {"agent"}));
    }
    if (agent.has_power("manage_agents")) {
        out.push_back(tool(
            "archive_agent",
            concat({"Archive one of your person's agents they no longer need but do not want to delete yet: it stops "
                    "working (like a pause), is hidden from the map, lists and counts, and keeps its memory, chats and "
                    "kit. Optionally delete it for good after delete_after_days (off unless given). Calling it again "
                    "on an archived agent changes or clears that date (delete_after_days 0 turns auto delete off). "
                    "Main agents and you cannot be archived. Use it ",
                    kOwnerAsks, "; pause_agent is for a short break, remove_agent deletes at once."}),
            json::object({{"agent", string_param(kAgentNameOrSlug)},
                          {"delete_after_days", typed("integer", "Delete it permanently after this many days, 1 to "
                                                                 "3650; 0 or omitted means never")}}),
            {"agent"}));
        out.push_back(tool("unarchive_agent",
                           concat({"Bring an archived agent back: it shows again and picks up its waiting work. Use "
                                   "it ",
                                   kOwnerAsks, "."}),
                           agent_only(), {"agent"}));
    }
    if (agent.has_power("govern")) {
        out.push_back(tool(
            "set_budget",
            concat({"Set or clear the daily limits of one of your person's agents, or yourself: dollars and/or tokens "
                    "per UTC day. Every CLI counts toward both (Claude, omp and OpenCode report dollars, Cursor and "
                    "Codex are priced from list prices; tokens are new input plus output, cached reads not counted), "
                    "and running work is stopped when a limit is hit. A token limit also covers models with no known "
                    "price. At 80% your person is warned, at 100% the agent pauses until the next day. Raising or "
                    "clearing a limit resumes an agent its budget paused. world_usage shows spend. Use it ",
                    kOwnerAsks, "."}),
            json::object({{"agent", string_param(kAgentOrYou)},
                          {"daily_usd", typed("number", "Limit in USD per day, 0 to 100000")},
                          {"daily_tokens", typed("integer", "Limit in tokens per day (new input plus output), 1 to "
                                                            "10000000000")},
                          {"clear", typed("boolean", "Remove both limits instead")}}),
            {}));
        out.push_back(tool(
            "set_approval_mode",
            concat({"Set how freely one of your person's agents, or you, may act in task work: auto (works on its own "
                    "inside the sandbox, the default), full (asks for less, more access) or read_only (can look but "
                    "not change files). Use it ",
                    kOwnerAsks, "."}),
            json::object({{"agent", string_param(kAgentOrYou)}, {"mode", string_param("auto, full or read_only")}}),
            {"mode"}));
    }
    if (agent.has_power("manage_agents")) {
        out.push_back(tool("fork_agent",
                           "Make a copy of an agent for your person: same persona, look, tags and kit, with a memory "
                           "of the original's recent work, but no keys (grant them again) and no history. The original "
                           "is untouched.",
                           json::object({{"agent", string_param("Agent name or slug to copy")},
                                         {"name", string_param("Name for the copy, optional, defaults to <name> "
                                                               "Jr")}}),
                           {"agent"}));
        if (agent.is_main)
            out.push_back(tool("make_main",
                               concat({"Make another of your person's agents their main agent in place of you: it gets "
                                       "their chat, notifications and the main powers, and you become a normal agent. "
                                       "Use it ",
                                       kOwnerAsks, "."}),
                               agent_only(), {"agent"}));
    }
    return out;
}

}  // namespace nubo::mcp
