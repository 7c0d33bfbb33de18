// The person's own to-do list, and the suggested next actions they can approve on a to-do's card.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kTodo = "Short id, position (1-based) or text";

}  // namespace

json actions_schema() {
    json item = {
        {"type", "object"},
        {"properties",
         json::object(
             {{"kind", one_of({"reply", "message", "task", "other"},
                              "reply: answer someone (Slack, email, GitHub), message: write to someone new, "
                              "task: start a quest for an agent, other: anything else")},
              {"label",
               string_param(
                   R"(A few words that name the action and its subject, like "Reply to Zelvo on Slack" or "Start the channel autocomplete quest", never a bare "Start it" or "Do it")")},
              {"to", string_param("Who or where it goes, for reply and message")},
              {"via", string_param("slack, email, github and so on")},
              {"title", string_param("Quest title, for task")},
              {"agent", string_param("Which agent should do the quest, for task")},
              {"repo", string_param("owner/repo, for task, optional")},
              {"body", string_param("The full reply or message text, or what the quest should do, written "
                                    "for the person who reads the card. Leave out who reported it, message "
                                    "refs like ch383 and other internal ids; put a link to where it came "
                                    "from in the to-do's source_url instead")}})},
        {"required", json::array({"kind", "body"})}};
    return {{"type", "array"},
            {"description",
             "Up to 4 suggested actions the person can approve, edit or switch between. Nothing "
             "happens until they approve one."},
            {"items", std::move(item)}};
}

Tools todo_tools() {
    Tools out;
    out.push_back(tool(
        "add_todo",
        R"(Add an item to your person's own to-do list (the "To do" list in their Lists panel), which they strike off when done. Use this instead of make_list for things they need to do. Set nudge_at when they want a ping to check it ("ping me tomorrow at 10"), due_at for a deadline (a ping fires then too). Unfinished nudged items ping again with growing gaps until done. You get a todo.done event when they strike it off.)",
        json::object(
            {{"text", string_param("What needs doing, short and concrete")},
             {"priority", string_param("urgent, high, normal (default) or low")},
             {"due_at", string_param("Deadline, RFC 3339 with the person's offset, optional")},
             {"nudge_at", string_param("When to ping them about it, RFC 3339, optional")},
             {"nudge_in_minutes", typed("number", "Ping them this many minutes from now, instead of nudge_at")},
             {"repeat", typed("boolean", "Keep pinging with backoff until done, default true")},
             {"source_url", string_param("Link to where it came from: a PR, quest, Slack permalink, optional")},
             {"source_label", string_param("Short label for that link, optional")},
             {"suggested", typed("boolean",
                                 "True when this is work you found and suggest (a suggest-quests scan), not "
                                 "something the person asked for; the card shows it as suggested")},
             {"actions", actions_schema()}}),
        {"text"}));
    out.push_back(tool(
        "suggest_actions",
        "Put suggested next actions on one of your person's to-dos (replacing any earlier ones). They see them on the "
        "card and in its detail, can switch between them, edit and approve one; the approved action comes back to you "
        "as a message. Use this for anything you would otherwise ask about: a reply you drafted, a quest to start, a "
        "message to send. Pass an empty list to clear them.",
        json::object({{"todo", string_param(kTodo)}, {"actions", actions_schema()}}), {"todo", "actions"}));
    out.push_back(tool("list_todos",
                       "See your person's open to-dos with short ids, age, priority and who added them, in the order "
                       "they show.",
                       json::object({{"include_done", typed("boolean", "Also list items done in the last 7 days")}}),
                       {}));
    out.push_back(tool("complete_todo",
                       "Strike a to-do off your person's list when it is really done. Match by short id, position or "
                       "text.",
                       json::object({{"todo", string_param(kTodo)}}), {"todo"}));
    out.push_back(tool("snooze_todo",
                       "Push a to-do's next ping later, or set one. Give minutes from now or an exact time.",
                       json::object({{"todo", string_param(kTodo)},
                                     {"minutes", typed("number", "Minutes from now")},
                                     {"until", string_param("Exact time, RFC 3339")}}),
                       {"todo"}));
    out.push_back(tool(
        "update_todo",
        "Change a to-do on your person's list: reword it, change priority, move it up or down (position), set or clear "
        "its deadline or ping, or drop it when it no longer applies (dropped items leave the list without counting as "
        "done). Reopen a struck-off one with reopen true. Match by short id, position or text.",
        json::object({{"todo", string_param(kTodo)},
                      {"text", string_param("New wording")},
                      {"priority", string_param("urgent, high, normal or low")},
                      {"due_at", string_param("Deadline, RFC 3339, or none to clear")},
                      {"nudge_at", string_param("Next ping, RFC 3339, or none to clear")},
                      {"drop", typed("boolean", "Remove it from the list without marking it done")},
                      {"reopen", typed("boolean", "Put a done or dropped to-do back on the list")},
                      {"position", typed("integer", "Move it to this place on the list, 1 is first")}}),
        {"todo"}));
    return out;
}

}  // namespace nubo::mcp
