// Schedules and heartbeats that wake agents, and actions scheduled on a quest's own pull request,
// which show among the schedules. Only for an agent that holds schedules.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

// update_schedule and delete_schedule match a schedule the same way.
json match_properties() {
    return json::object({{"schedule", string_param("Schedule name or id")},
                         {"agent", string_param("Agent name or slug, optional, narrows the match")}});
}

}  // namespace

Tools schedule_tools() {
    Tools out;
    out.push_back(tool("list_schedules",
                       "See the schedules and heartbeats of the agents you work with: name, agent, when it runs, "
                       "whether it is on, and its prompt.",
                       json::object({{"agent", string_param("Agent name or slug, optional; all agents of the person "
                                                            "you work for when empty")}}),
                       {}));
    auto update = match_properties();
    update["enabled"] = typed("boolean", "false switches it off, true back on");
    update["prompt"] = string_param("New prompt or heartbeat checklist");
    update["cron_expression"] = string_param("New 5-field cron, e.g. 0 9 * * 1-5");
    out.push_back(tool("update_schedule",
                       "Change a schedule: turn it off or on (enabled), change its prompt, or its cron_expression. "
                       "Turning it off keeps it for later; use delete_schedule to remove it for good. Match by name or "
                       "the first characters of its id from list_schedules.",
                       std::move(update), {"schedule"}));
    out.push_back(tool("delete_schedule",
                       "Delete a schedule or heartbeat for good. Match by name or the first characters of its id from "
                       "list_schedules. Only when the person asks, or the schedule is clearly obsolete; prefer "
                       "update_schedule enabled false to pause.",
                       match_properties(), {"schedule"}));
    out.push_back(tool(
        "create_schedule",
        "Make an agent wake up on a schedule with a prompt. Give cron_expression (5-field) for recurring or run_at "
        "(RFC 3339) for once. kind heartbeat makes the prompt a standing checklist the agent runs through each time "
        "and stays silent when nothing needs attention; an agent has at most one heartbeat and setting it again "
        "replaces it. Urgent follow-up: for genuinely urgent work in flight, give quest (its id) and/or ends_in_hours "
        "with a cron like */10 * * * *; it is removed by itself when that quest is done, failed or cancelled, or when "
        "the hours pass (default 24), and you delete it with delete_schedule as soon as the work is done. Every tick "
        "is a full turn that costs money, so use it only when it is truly urgent and keep the interval as long as the "
        "urgency allows (5 minutes at the least). Never use schedules to poll GitHub or Slack; watch with subscribe "
        "instead.",
        json::object(
            {{"agent", string_param(kAgentNameOrSlug)},
             {"name", string_param("Schedule name")},
             {"prompt", string_param("What to do when it fires, or the checklist for a heartbeat")},
             {"cron_expression", string_param("e.g. 0 * * * *")},
             {"run_at", string_param("RFC 3339 time")},
             {"kind", string_param("routine (default) or heartbeat")},
             {"quest", string_param("Optional: quest id; the schedule ends when that quest closes")},
             {"ends_in_hours", typed("integer", "Optional: remove the schedule after this many hours, 1 to 168; "
                                                "default 24 when quest is given")}}),
        {"agent", "name", "prompt"}));
    return out;
}

json pr_action_tool() {
    return tool(
        "pr_action",
        "Act on a quest's own pull request without starting a quest session: squash-merge it pinned to its head, "
        "delete its branch once merged or closed, close it, or rerun its failed checks. It runs on your device with no "
        "AI, now, at a time, or when the quest finishes its review (on finished), merges (on merged) or closes (on "
        "closed). Right before acting Nubo checks again: the pull request is the quest's own, an allow rule names the "
        "repository, the head is still the sha you pinned, and for a merge the independent review approved that exact "
        "head and the quest's local checks passed. If anything changed it skips and tells you why instead of acting. "
        "You hear the outcome as action.ran, action.skipped or action.failed. Give every action the full 40 character "
        "head sha. It shows in list_schedules; cancel it with delete_schedule.",
        json::object(
            {{"action", string_param("merge, delete_branch, close or rerun_checks")},
             {"pr", string_param("The pull request: URL or owner/repo#number")},
             {"sha", string_param("The full 40 character head sha you checked; for delete_branch the branch tip, which "
                                  "is the merged head")},
             {"quest", string_param("Quest id or its first 8 characters, optional when pr is the quest's own pull "
                                    "request")},
             {"at", string_param("Optional RFC 3339 time to run it; now when neither at nor on is given")},
             {"on", string_param("Optional: finished (the quest's review ended: its own review and publish, or a "
                                 "review you asked for with request_review), merged or closed. It waits for that event "
                                 "of the quest; if the pull request merges or closes first, or the quest is cancelled, "
                                 "it skips and tells you")},
             {"wait_days", typed("integer", "With on: give up after this many days, 1 to 30, default 7")},
             {"check", string_param("rerun_checks only: rerun only runs whose name contains this")},
             {"note", string_param("Optional words for your person about why")}}),
        {"action", "pr", "sha"});
}

}  // namespace nubo::mcp
