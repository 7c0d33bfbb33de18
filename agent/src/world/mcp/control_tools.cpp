// The control set: looking into and steering the runs of the person's agents, provider keys,
// channels, folder sessions, devices, installed kit, the person's settings, storage and the bell.
// Which of them an agent gets follows its owner, whether it is the main agent, the device and its
// powers.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kRunIdOrPrefix = "Run id or its first 8 characters";
constexpr std::string_view kChannelNameOrId = "Channel name or id";

// Always built: runs, provider keys and channels.
void add_run_and_channel_tools(std::vector<json>& out) {
    out.push_back(tool(
        "run_history",
        "List recent runs (main turns, quests, reviews, asides, folder sessions) of you or another agent of your "
        "person, newest first: run id, kind, status, when, how long, cost, and for failures the cause in plain words. "
        "Use run_log on a run id for the details.",
        json::object({{"agent", string_param(kAgentOrYou)},
                      {"status", string_param("Only runs with this status: queued, running, completed, failed, "
                                              "timed_out or cancelled, optional")},
                      {"kind", string_param("Only this kind: turn, task, followup, review, aside, direct, optional")},
                      {"limit", typed("integer", "1 to 30, default 10")}}),
        {}));
    out.push_back(tool(
        "run_log",
        "Look inside one run of an agent of your person: its status, cost, tokens and duration, the failure cause and "
        "error, the start of its prompt, the end of its output and its last executor steps.",
        json::object({{"run", string_param("Run id or its first 8 characters, from run_history")},
                      {"steps", typed("integer", "How many of the last executor steps to show, 1 to 40, default 15")}}),
        {"run"}));
    out.push_back(tool(
        "stop_run",
        "Stop a running quest, follow-up, review, aside or folder session run, or withdraw one that is still queued so "
        "it never starts. With step true only the step it is running right now is stopped and the work carries on. "
        "Your own runs always; other agents' runs of your person need the oversee power. Main turns cannot be stopped.",
        json::object(
            {{"run", string_param(kRunIdOrPrefix)},
             {"step", typed("boolean", "Stop just the current step instead of the whole run, default false")}}),
        {"run"}));
    out.push_back(tool("retry_run",
                       "Retry a failed or timed out run from where it stopped. Refused when newer work exists for it "
                       "or it already has an active run. Same scope as stop_run.",
                       json::object({{"run", string_param(kRunIdOrPrefix)}}), {"run"}));
    out.push_back(tool(
        "check_provider",
        "Check a model provider key your person saved (anthropic, openai, openrouter, xai, gemini, fal and so on): "
        "whether it is saved, whether its format looks right and, with live, whether the provider accepts it. The "
        "value is never shown.",
        json::object({{"provider", string_param("Provider id or name")},
                      {"live", typed("boolean", "Also make one cheap call to the provider, default false")}}),
        {"provider"}));
    out.push_back(tool("remove_from_channel",
                       "Take agents of your person out of a public channel you are in, or leave it yourself with "
                       "leave.",
                       json::object({{"channel", string_param(kChannelNameOrId)},
                                     {"agents", string_list("Agents to remove, by name or slug")},
                                     {"leave", typed("boolean", "Leave the channel yourself")}}),
                       {"channel"}));
    out.push_back(tool("edit_channel_message",
                       "Fix one of your own messages in a channel. People see it marked edited.",
                       json::object({{"channel", string_param(kChannelNameOrId)},
                                     {"message", string_param("Message id, like msg:ch123 or 123")},
                                     {"text", string_param("The new text")}}),
                       {"channel", "message", "text"}));
}

json start_folder_session_tool() {
    return tool(
        "start_folder_session",
        concat({"Work with an agent directly in a folder your person shared under Zerudoro on one of their Macs: a "
                "fresh session with full tools in that folder on the Mac that holds it, no quest, worktree, review or "
                "PR. devices lists the shared folders per Mac. The agent does not move. Use it ",
                kOwnerAsks, ". Follow up with message_session on the session id."}),
        json::object(
            {{"folder", string_param("Shared folder name or id, from devices")},
             {"prompt", string_param("What to do in the folder")},
             {"agent", string_param("Agent name or slug, optional, defaults to you; another agent needs "
                                    "assign_others")},
             {"cli", string_param("CLI for this session, optional")},
             {"model", string_param("Model for this session, optional; needed when cli differs from the agent's")}}),
        {"folder", "prompt"});
}

json owner_prefs_tool() {
    return tool(
        "owner_prefs",
        concat({"Read your person's Nubo settings, or change them ", kOwnerAsks,
                ": how to begin big work (before_big_work: ask_when_unclear, just_build or always_show_plan), whether "
                "an @mention of them in a channel wakes you (mention_wakes_main), their status (emoji and text, or "
                "clear_status), and which Slack source feeds passive mentions (desktop, app or both). With no changes "
                "it only reads them."}),
        json::object({{"before_big_work", one_of({"ask_when_unclear", "just_build", "always_show_plan"})},
                      {"mention_wakes_main", typed("boolean")},
                      {"status_emoji", string_param("One emoji, optional")},
                      {"status_text", string_param("Short status, up to 100 characters, optional")},
                      {"clear_status", typed("boolean")},
                      {"slack_source", string_param("desktop, app or both")}}),
        {});
}

json set_up_starter_team_tool() {
    return tool(
        "set_up_starter_team",
        concat({"Build your person's starter team in one step, with you as coordinator: 2 coders on their strongest "
                "model and a reviewer (no watcher agents: each agent watches what its work needs with subscribe); a "
                "roster rule naming everyone's one job, a notes skill for each agent and a nightly notes and reset. "
                "Models come from the CLIs they actually have. Safe to repeat: it only adds what is missing and never "
                "duplicates. Use preview true first to show who would be created; build it ",
                kOwnerAsks, ". Undo with remove_agent, delete_schedule, delete_team and their rules page."}),
        json::object(
            {{"preview", typed("boolean", "Only show what would be created, default false")},
             {"team", typed("boolean", "Also group the two coders in a team with a lead and its own channel, default "
                                       "false")}}),
        {});
}

json suggest_setup_tool() {
    json sources = list_of(one_of({"claude", "codex", "cursor", "omp"}), "CLIs to read, optional");
    return tool(
        "suggest_setup",
        concat({"Offer to read how your person already works with Claude Code, Codex, Cursor and omp on their own Mac "
                "(recent sessions, CLAUDE.md and AGENTS.md, MCP settings) and suggest a team, skills, rules, MCP "
                "servers, repos and starting notes. Without sources it posts a card where they tick which CLIs to read "
                "and a time range; with sources it starts reading right away, ",
                kOwnerAsks,
                ". Reading happens on their Mac and only suggestions come back as a card they pick from; nothing is "
                "created until they pick it."}),
        json::object({{"sources", std::move(sources)},
                      {"days", typed("integer", "How many days back to read, 1 to 365, default 30")}}),
        {});
}

json storage_tool() {
    return tool(
        "storage",
        "See how much space your person's agents take in Nubo (chats, run history, run step logs, activity), per "
        "agent, with when each was last active and past cleanups, plus the disk their devices spend on quest folders "
        "and quest temp folders (total, how much of it is temp build output, free space, and how much belongs to "
        "closed quests) and, separately, on rebuildable build caches (cargo targets, node_modules, .next and the "
        "shared dependency caches). Read only. Use it when they ask what is using space or want to tidy up, then "
        "suggest a clean_up.",
        json::object(), {});
}

json clean_up_tool() {
    return tool(
        "clean_up",
        concat({"Permanently delete old data of your person's agents to free space. Kinds: run_logs (step logs, "
                "prompts and raw output of finished runs; cost and run list stay), chats (chat messages older than "
                "the cutoff), quests (closed quests with their sessions, runs and logs; lifetime cost stays), activity "
                "(old activity feed events and cleared bell items), quest_folders (the quest folders, meaning "
                "checkouts, private temp folders and scratch files of closed quests on your person's devices, oldest "
                "first; branches, commits and pull requests stay, older_than_days and agent do not apply), caches "
                "(rebuildable build caches on the devices: cargo target, node_modules and .next folders of every quest "
                "that is not building right now plus the shared dependency caches; source and unsaved work are never "
                "touched, the next build is only slower, older_than_days and agent do not apply). Nubo already clears "
                "build output and closed quests by itself when a device runs low, so use this only when your person "
                "asks to tidy up, never to make room for a waiting run. Without confirm it only previews what would go "
                "and how much space it frees: always preview first, tell your person exactly what will be deleted, "
                "and that it cannot be undone. Pass confirm true ",
                kOwnerAsks, ", after they agreed to that exact cleanup."}),
        json::object(
            {{"kind", string_param("run_logs, chats, quests, activity, quest_folders or caches")},
             {"older_than_days", typed("integer", "Only data older than this many days, 7 to 3650 (not used for "
                                                  "quest_folders and caches)")},
             {"agent", string_param("Agent name or slug, optional, defaults to all of your person's agents")},
             {"confirm", typed("boolean", "Really delete, default false (preview)")}}),
        {"kind"});
}

json notifications_tool() {
    return tool(
        "notifications",
        concat({"Read your person's notification bell, newest last: open asks, agent messages, mentions, reminders, "
                "failed quests and stuck agents. Items clear themselves when answered or opened; nothing is cleared "
                "unless you pass mark_seen, ",
                kOwnerAsks, "."}),
        json::object({{"unread_only", typed("boolean", "Only unread ones, default false")},
                      {"mark_seen", typed("boolean", "Clear everything in the bell after reading, default false")},
                      {"limit", typed("integer", "1 to 60, default 20")}}),
        {});
}

}  // namespace

std::vector<json> Server::control_tools() const {
    const bool owned = agent.owner_user_id.has_value();
    const bool owned_main = owned && agent.is_main;
    std::vector<json> out;
    add_run_and_channel_tools(out);
    if (owned) out.push_back(start_folder_session_tool());
    if (owned_main) {
        out.push_back(owner_prefs_tool());
        out.push_back(tool("set_academy",
                           concat({"Turn Academy offers (short challenges while quests run) on or off for your "
                                   "person, ",
                                   kOwnerAsks, "."}),
                           json::object({{"on", typed("boolean")}}), {"on"}));
        if (!shared_device && agent.has_power("manage_agents")) out.push_back(set_up_starter_team_tool());
        out.push_back(suggest_setup_tool());
    }
    if (!shared_device) {
        if (agent.has_power("manage_agents"))
            out.push_back(tool("rename_device",
                               concat({"Rename one of your person's devices (desktop runners), ", kOwnerAsks, "."}),
                               json::object({{"device", string_param("Device name or id, from devices")},
                                             {"name", string_param("New name, up to 80 characters")}}),
                               {"device", "name"}));
        if (agent.has_power("install")) {
            out.push_back(tool(
                "uninstall",
                "Remove an MCP server or a skill from the world for good: every agent loses it. Only ones your person "
                "installed; ones installed for everyone are removed by an admin in the app. To take one away from a "
                "single agent use equip with remove. Notes skills are kept; use update_my_notes. Only when your "
                "person asks.",
                json::object({{"mcp_server", string_param(kInstalledMcpServer)},
                              {"skill", string_param(kInstalledSkill)}}),
                {}));
            out.push_back(tool("omp_models",
                               "Read the omp models.yml saved for an agent, with secret values masked, which keys it "
                               "references and whether each is granted, and the models it offers. Clear it with "
                               "set_omp_models clear true.",
                               json::object({{"agent", string_param(kAgentOrYou)}}), {}));
        }
        if (agent.has_power("manage_powers"))
            out.push_back(tool("dismiss_wanted_key",
                               "Drop a key from the list of keys an agent wanted after a transfer (environment_keys "
                               "shows them) once your person decided not to give it.",
                               json::object({{"agent", string_param(kAgentNameOrSlug)},
                                             {"key", string_param("Key name")}}),
                               {"agent", "key"}));
    }
    if (owned_main) {
        out.push_back(storage_tool());
        out.push_back(clean_up_tool());
    }
    if (owned && agent.has_power("oversee")) out.push_back(notifications_tool());
    return out;
}

}  // namespace nubo::mcp
