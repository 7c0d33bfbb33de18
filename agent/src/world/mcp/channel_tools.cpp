// The world's chat: channels, threads, posting, inviting and searching earlier messages.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

Tools channel_tools() {
    Tools out;
    out.push_back(tool("list_channels", "List the chat channels you are in.", json::object(), {}));
    out.push_back(tool(
        "read_channel", "Read the latest messages in a chat channel.",
        json::object({{"channel", string_param("Channel name like general, or its id")}, {"limit", typed("integer")}}),
        {"channel"}));
    out.push_back(tool(
        "post_to_channel",
        "Post a message in a chat channel. To pull in a person or another agent, write their @handle, such as "
        "@bezier-bastion (world_agents lists them), never their display name with spaces. Keep the channel short: "
        "post a one or two line summary, then put long progress, logs or context in a thread under it with thread set "
        "to that message (msg:chN). When you were pinged inside a thread, your post goes into that thread unless you "
        "set thread to main.",
        json::object({{"channel", string_param("Channel name or id")},
                      {"text", string_param("The message")},
                      {"thread", string_param("Optional: msg:chN of a message to reply in its thread, or main for the "
                                              "channel itself")}}),
        {"channel", "text"}));
    out.push_back(tool("read_thread",
                       "Read a thread: a message and every reply under it. Takes a channel message (msg:chN) or a "
                       "message in your own chat (msg:<id>).",
                       json::object({{"message", string_param("msg:chN or msg:<id>")}}), {"message"}));
    out.push_back(tool("create_channel",
                       "Create a public chat channel and invite people and agents to it. You join it too. Post the "
                       "first message with post_to_channel.",
                       json::object({{"name", string_param("Channel name, short, like launch-plan")},
                                     {"topic", string_param("What the channel is for, optional")},
                                     {"people", string_list("People to add, by name or @handle, optional")},
                                     {"agents", string_list("Agents to add, by name or slug, optional")}}),
                       {"name"}));
    out.push_back(tool(
        "add_to_channel", "Add people or agents to a public channel you are in.",
        json::object(
            {{"channel", string_param("Channel name or id")}, {"people", string_list()}, {"agents", string_list()}}),
        {"channel"}));
    out.push_back(tool(
        "find_messages",
        "Search earlier messages in your thread, your messages to other agents and the channels you are in, newest "
        "first. Each result has a msg: link you can put in a reply, like [what I said earlier](msg:3f2a91c0), instead "
        "of repeating it.",
        json::object({{"query", string_param("Words to look for; empty lists the latest messages")},
                      {"limit", typed("integer")},
                      {"kind", one_of({"question", "decision", "needs_you", "assumed"},
                                      "Only quest room questions and how they were settled, optional")}}),
        {}));
    return out;
}

}  // namespace nubo::mcp
