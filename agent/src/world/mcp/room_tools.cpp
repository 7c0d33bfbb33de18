// The quest room: a task session asks the agent that owns its quest, and that agent decides the
// question or passes it up to its person from its main turn. A session gets one side, never both.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/mcp/tool.hpp"

namespace nubo::mcp {

namespace {

constexpr std::string_view kQuestionIdOrPrefix = "Question id or its first 8 characters";

json ask_agent_tool() {
    return tool(
        "ask_agent",
        "Ask your agent when you are unsure about something it would know: which system to extend, where something "
        "lives, what an earlier quest decided, which of two reasonable approaches to take. It answers from its memory, "
        "usually within a minute, and only passes taste, credentials, money or irreversible steps to your person. Ask "
        "instead of guessing or rereading at length, at most 5 times per run. Always state what you will assume if "
        "nobody knows; if no answer comes in time, go on with that and the answer is steered in later. Pass agent to "
        "ask another agent of your person instead.",
        json::object(
            {{"question", string_param("One clear question with the context it needs")},
             {"about", one_of({"fact", "choice", "taste", "credentials", "money", "irreversible"},
                              "What it is about: fact, choice, taste, credentials, money or irreversible")},
             {"assumption", string_param("What you will do if nobody knows")},
             {"agent", string_param("Another agent of your person to ask, optional; defaults to the agent that owns "
                                    "this quest")}}),
        {"question", "assumption"});
}

std::vector<json> deciding_tools() {
    std::vector<json> out;
    out.push_back(tool("answer_question",
                       "Decide a question one of your quest helpers asked you (my_sessions lists open ones). The "
                       "answer goes straight into its work and shows in the quest room as your decision. Cite what you "
                       "relied on in refs. Your decision never counts as your person's approval.",
                       json::object({{"question", string_param(kQuestionIdOrPrefix)},
                                     {"answer", string_param("Your decision, short and concrete")},
                                     {"refs", string_list("msg:, report:, quest: or todo: refs you relied on")}}),
                       {"question", "answer"}));
    out.push_back(tool("pass_up",
                       "Send a helper's question to your person when it is truly theirs: taste their notes and rules "
                       "do not settle, credentials, money or an irreversible step. They get a Needs you card with your "
                       "suggestion; their answer goes into the helper's work.",
                       json::object({{"question", string_param(kQuestionIdOrPrefix)},
                                     {"why", one_of({"taste", "credentials", "money", "irreversible"},
                                                    "Why it is theirs")},
                                     {"suggestion", string_param("Your pick for them, optional")}}),
                       {"question", "why"}));
    out.push_back(tool("room_members",
                       "List, add or remove members of a quest room. The quest's owner, its agent and its sessions are "
                       "always members. Add another agent of your person to ask it things in the room, or a person "
                       "your person trusts to let them follow and post there.",
                       json::object({{"quest", string_param("Quest id or its first 8 characters")},
                                     {"add", string_list("Agents by name, or people as person:<email or name> (only "
                                                         "your person and people they trust)")},
                                     {"remove", string_list("Members to remove, same form as add")}}),
                       {"quest"}));
    return out;
}

}  // namespace

std::vector<json> Server::room_tools() const {
    if (task_session) {
        if (quest && quest_session && room_asking) return {ask_agent_tool()};
        return {};
    }
    if (aside_ || quick_session) return {};
    return deciding_tools();
}

}  // namespace nubo::mcp
