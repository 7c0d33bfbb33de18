// Looking at another agent, messaging it, pulling it aside, the task board and world events.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

Tools messaging_tools(std::string_view clis) {
    Tools out;
    out.push_back(tool("agent_activity",
                       "Look at one agent closely: status, open tasks, recent sessions with their summaries, recent "
                       "events. Use this to give updates on someone's work.",
                       json::object({{"agent", string_param(kAgentNameOrSlug)}}), {"agent"}));
    out.push_back(
        tool("message_agent",
             "Send a message to another agent. They handle it on their next turn and can message you back. "
             "Do not wait for the reply.",
             json::object({{"agent", string_param(kAgentNameOrSlug)}, {"text", string_param("The message")}}),
             {"agent", "text"}));
    out.push_back(tool(
        "ask_aside",
        "Pull an agent aside: a fork of their memory answers your question without disturbing their current work. The "
        "answer arrives later as an aside.answered event. For a quick, cheap answer pass a smaller model (same CLI "
        "keeps their memory); a different cli starts fresh from their notes and recent quests.",
        json::object(
            {{"agent", string_param(kAgentNameOrSlug)},
             {"question", string_param("What you want to know")},
             {"model", string_param("Model for this aside, optional, defaults to theirs, e.g. haiku, sonnet, "
                                    "gpt-5.5-mini")},
             {"cli", string_param(fmt::format("CLI for this aside, optional: {}; needs model when it differs from "
                                              "theirs",
                                              clis))}}),
        {"agent", "question"}));
    out.push_back(tool(
        "list_tasks", "List tasks on the board, optionally for one agent.",
        json::object({{"agent", string_param(kAgentOptional)}, {"include_closed", typed("boolean")}}),
        {}));
    out.push_back(tool(
        "recent_events",
        R"(The latest things that happened in the world, newest last. Filter with types: exact event types like "slack.notification" or prefixes ending in "." like "task.".)",
        json::object({{"limit", typed("integer")}, {"types", string_list()}}), {}));
    out.push_back(tool("subscriptions",
                       "List the event types you (or another agent of your person) are subscribed to. Subscribed "
                       "events land in your inbox as FYI items, so you never need to poll recent_events on a timer.",
                       json::object({{"agent", string_param(kAgentOrYou)}}), {}));
    return out;
}

}  // namespace nubo::mcp
