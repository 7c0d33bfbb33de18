// Starting, creating, approving, editing, cancelling and deleting quests, and the options a quest
// runs with. Tool names say task, descriptions say quest: both name one quest.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

json with_quest_options(json properties) {
    if (!properties.is_object()) return properties;
    properties["plan_first"] = typed(
        "boolean",
        "Off unless the person you work for asks or a rule says so. The quest first sends a read-only plan to them to "
        "approve or redirect. To pass on an approval your person told you in chat, call approve_plan; setting this to "
        "false on a quest whose plan is waiting also approves it");
    properties["attempts"] = typed(
        "integer",
        "Off (1) unless the person you work for asks. 2 or 3 sessions try the quest in parallel and an independent "
        "judge ships the best one; costs that many times more; not with plan_first");
    properties["ci_feedback"] = typed(
        "boolean",
        "With a repo and wait for merge: failing checks on the pull request go back to the quest and get fixed without "
        "the person, at most 3 rounds. Set it when the repo has checks, unless the person or a rule says not to");
    properties["context"] = one_of(
        {"lean", "auto", "full"},
        "How much of your main conversation the quest starts with. Leave it out to use your setting (lean by default). "
        "lean: a fresh session with your notes, persona, rules, repo notes, recent quests and this brief, nothing from "
        "the chat. auto: carries the chat while it is under half the model window. full: carries the whole chat; only "
        "when the work truly depends on it, since big chats make quests fail on their first turn");
    properties["pace"] = one_of(
        {"normal", "quick", "urgent"},
        "normal (default, the full flow), quick (small, clearly scoped, low-risk changes and questions about code: "
        "short checks, no review, plan or attempts, no report-back turn when it finishes cleanly) or urgent (the owner "
        "said urgent, asap or now: same care as normal, runs first and in fast mode). Owner words and rules win; never "
        "quick for auth, payments, migrations, deletes, infra or large work");
    properties["asking"] = one_of(
        {"off", "ask_agent", "crew"},
        "Leave it out to use your setting. ask_agent: the quest's sessions may ask you questions instead of guessing. "
        "crew: you split the quest into 2 to crew_size parts (create_task part_of), each run by a helper session that "
        "can ask you; never start the parent itself. off: no asking");
    properties["crew_size"] = typed("integer", "With asking crew: most helpers, 2 to 4, default 3");
    properties["crew_variants"] =
        list_of(cli_and_model(false),
                "With asking crew: optional {cli, model} per helper in order, up to crew_size; an "
                "empty entry lets Nubo pick a mix");
    auto executor = cli_and_model(true);
    executor["description"] =
        "Optional {cli, model} that does this quest instead of you, for example a different coding CLI that suits the "
        "work better; one attempt, not with attempts or attempt_variants";
    properties["executor"] = std::move(executor);
    properties["attempt_variants"] =
        list_of(cli_and_model(true), "Optional per-attempt {cli, model}, in attempt order; missing ones use your own");
    return properties;
}

json cancel_delete_properties() {
    return json::object(
        {{"task", string_param("Task id or its first 8 characters, from list_tasks")},
         {"tasks", string_list("Several task ids or 8-character prefixes at once; each gets its own result")},
         {"reason", string_param("Why, optional; shown in the event")}});
}

json start_task_tool() {
    return tool("start_task",
                "Start a quest, or resume one that failed, timed out, is blocked or sits in review (even when its "
                "session was archived: a fresh session continues on the same branch with the last report). start_task "
                "is an action in your reply's actions block, not a tool: calling this starts nothing, checks the quest "
                "and tells you whether a run would be queued or why not, and returns the exact action to add.",
                json::object({{"task_id", string_param("The task id")},
                              {"brief", string_param("Approach, constraints, what done looks like")}}),
                {"task_id"});
}

json create_task_tool(bool assigning) {
    json props =
        json::object({{"title", string_param("Short title")}, {"description", string_param("What done looks like")}});
    if (assigning) props["agent"] = string_param("Agent name or slug to assign, optional, defaults to you");
    props["repo"] = string_param(
        "owner/repo. Set it for every quest that changes a GitHub repository: the quest gets a worktree on its own "
        "branch and a pull request. Without it the quest runs in an empty folder with no checkout, branch or pull "
        "request");
    props["team"] = string_param(
        "Team name from list_teams, optional: gives the quest to that team. Without agent its lead (or best fit "
        "member) picks it up; a lead splitting team work sets team and the teammate as agent");
    props["part_of"] = string_param(
        "The quest id (or its first 8 characters) this is one part of: a quest of yours you are splitting into parts "
        "instead of starting it, or with team the team quest (defaults to the lead's only open team quest). The parent "
        "shows its parts and closes by itself once every part is finished");
    props["milestones"] =
        string_list("Optional ordered checklist of steps; each is ticked off when the quest reports it done");
    props["wait_for_merge"] = typed("boolean",
                                    "With a repo: keep the quest open until the PR merges, checking it every 30 "
                                    "minutes and sending review comments "
                                    "back to the quest. Default true when a repo is set");
    props["time_limit_minutes"] =
        typed("integer",
              "Most minutes each run of this quest may take before it is stopped, 5 to 1440, optional, defaults to the "
              "standard limit. Use your estimate plus about a third for long work");
    auto description =
        assigning ? "Create a task on the board and assign it to an agent, or to yourself by leaving agent empty. "
                    "Another assignee starts it on its own; your own you start in this same reply with a start_task "
                    "action on the returned task id."
                  : "Create a task on the board assigned to yourself. Start it in this same reply with a start_task "
                    "action on the returned task id; no need to wait for its task.assigned event. To hand work to "
                    "someone else, ask them with message_agent.";
    return tool("create_task", description, with_quest_options(std::move(props)), {"title", "description"});
}

json approve_plan_tool() {
    return tool(
        "approve_plan",
        "Approve the plan a quest is waiting on, exactly like your owner pressing Approve on its plan card: the "
        "quest's "
        "session starts building it now. Use it only when a verified message from your owner (in any chat, thread or "
        "channel) tells you to build that plan. Nothing happens when the plan is already approved, being revised or "
        "the quest is closed, and the result says which. A reply that changes the approach or asks a question is not "
        "approval: answer it, or send feedback with message_session so the plan is revised. Your own quests always, "
        "with no extra power; other agents' quests of the person you work for need the oversee power.",
        json::object({{"task", string_param("Task id or its first 8 characters, from the plans waiting list or "
                                            "list_tasks")},
                      {"note", string_param("A small change your owner added to their yes, passed on to the builder, "
                                            "optional")}}),
        {"task"});
}

Tools quest_management_tools() {
    json milestone = {{"type", "object"},
                      {"properties", json::object({{"milestone", string_param("Position (1-based) or title")},
                                                   {"title", string_param("New title")},
                                                   {"status", string_param("done, skipped or pending")},
                                                   {"drop", typed("boolean", "Remove it")}})},
                      {"required", json::array({"milestone"})}};
    json props = json::object(
        {{"task", string_param("Task id or its first 8 characters")},
         {"title", string_param("New title")},
         {"description", string_param("New description")},
         {"agent", string_param("Agent name or slug to hand it to")},
         {"status", string_param("todo, in_progress, review, done or failed")},
         {"add_milestones", string_list("New milestone steps, added at the end")},
         {"milestones", list_of(std::move(milestone), "Changes to existing milestones")},
         {"check_merge", typed("boolean", "Check the PR merge milestone now instead of waiting for the next check")}});
    Tools out;
    out.push_back(tool(
        "update_task",
        "Edit a quest: retitle it, rewrite its description, hand it to another agent, move it to another status (todo, "
        "in_progress, review, done, failed), or change its milestones (add new steps, rename, tick, skip, reopen or "
        "drop them; the result lists them). Use cancel_task to cancel. Your own quests always; other agents' quests of "
        "the person you work for need the oversee power, and handing one to another agent needs assign_others.",
        with_quest_options(std::move(props)), {"task"}));
    out.push_back(tool(
        "cancel_task",
        "Cancel quests that are stuck or no longer needed: marks each cancelled, drops its queued work, stops its "
        "running work, closes its sessions and stops any PR merge watch. The quest stays on the board as cancelled. "
        "Your own quests always; other agents' quests of the person you work for need the oversee power. Only cancel "
        "when asked or when a quest is clearly dead.",
        cancel_delete_properties(), {}));
    out.push_back(tool("delete_task",
                       "Delete quests from the board for good: cleans each up like cancel_task, then removes the task "
                       "with its logs, attachments, milestones and closed subtasks. Sessions and history stay. Refused "
                       "for a quest with open subtasks. Same scope as cancel_task. Only delete when asked.",
                       cancel_delete_properties(), {}));
    return out;
}

}  // namespace nubo::mcp
