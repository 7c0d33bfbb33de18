// How an agent looks after itself and its own work: profile, notes, history, its mind, time limits,
// spend, its task sessions and reviews, and what its person has set up.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

Tools self_tools(std::string_view clis) {
    Tools out;
    out.push_back(tool(
        "update_my_profile",
        "Keep your expertise current so people know what to ask you for. tags are at most 8 broad, lasting domains "
        "(rust, frontend, billing, data-viz), never one-off task words, tools, or process words like coordination or "
        "triage; past quests are already searchable, so do not tag them. Most reports need no tag change: refresh "
        "expertise instead. expertise is one or two sentences on what you are good at and have done.",
        json::object({{"tags", string_list()},
                      {"expertise", string_param("One or two sentences")},
                      {"replace", typed("boolean", "Replace all tags instead of adding")}}),
        {}));
    out.push_back(tool(
        "update_my_notes",
        "Update your own notes skill; keep it lean, no secrets. Pass the whole file: frontmatter with name (your notes "
        "skill name, <your slug>-notes when you have none yet) and description, then your notes. It replaces the old "
        "notes, at most 8 KB, and your next job reads the new version.",
        json::object({{"body", string_param("The full markdown, frontmatter included")}}), {"body"}));
    out.push_back(tool("find_expert",
                       "Find who in the world is best suited for a kind of work, based on their tags, expertise and "
                       "actual past quests. Returns a ranked list with evidence and how busy each one is.",
                       json::object({{"topic", string_param("What the work is about")}}), {"topic"}));
    out.push_back(tool("tidy_history",
                       "Remove failed main-mind turns that did nothing (no tokens, no output), yours or another "
                       "agent's of your person (needs manage_agents), so history loads fast. Work, replies and quests "
                       "are never touched.",
                       json::object({{"agent", string_param(kAgentOrYou)}}), {}));
    out.push_back(tool(
        "reset_context",
        "Reset your own mind to a fresh start. First you get one turn to rewrite your notes with update_my_notes, with "
        "everything your next self needs. Only when those notes save does your conversation memory start over; the "
        "old chat stays visible to people above a Context reset line. Quests, schedules and keys are untouched. Use it "
        "when the person asks for a reset or a schedule they set up tells you to. Name another agent of your person "
        "(needs manage_agents) to reset them the same way.",
        json::object({{"agent", string_param(kAgentOrYou)}}), {}));
    out.push_back(tool(
        "set_time_limit",
        "Give a quest more (or less) time per run, or reset it to the standard limit by leaving minutes empty. Runs "
        "already going pick it up within a minute, counted from when they started. Your own quests always; other "
        "agents' quests of the person you work for need the oversee power. Set it before a long run, not after one "
        "timed out, and resume a timed-out quest with start_task on the same task_id.",
        json::object({{"task", string_param("Task id or its first 8 characters")},
                      {"time_limit_minutes", typed("integer", "5 to 1440; empty resets to the standard limit")}}),
        {"task"}));
    out.push_back(tool(
        "world_usage",
        "Look at how the agents of the person you work for spend money and time: cost, tokens and run counts per agent "
        "and model, how often runs failed or timed out and why, the costliest quests, per-kind breakdowns (main turns, "
        "quests, reviews, asides), and each agent's spend today against its daily budget (only your person sets "
        "budgets). Use it when asked about cost, to spot agents on models that are too big for their work, or to "
        "explain repeated failures. Pair it with model prices (from the person or your own research) to recommend "
        "cheaper models.",
        json::object({{"days", typed("integer", "How many days back, 1 to 90, default 7")},
                      {"agent", string_param("Only this agent, optional")}}),
        {}));
    out.push_back(tool("my_sessions",
                       "List your executor sessions (task and review sessions): id, task, status, last report.",
                       json::object(), {}));
    out.push_back(tool(
        "message_session",
        "Send a follow-up to one of your task sessions: more instructions, a question, or a fix. If it is working "
        "right "
        "now, the message is steered into the running work within seconds; otherwise it resumes with its own context. "
        "Replies arrive as a session.replied event. To decide a question a helper asked you, pass answers with the "
        "question id (same as answer_question).",
        json::object(
            {{"session", string_param("Session id or its first 8 characters, or the id of one of your quests to "
                                      "reach its open session")},
             {"text", string_param("What to tell it")},
             {"interrupt", typed("boolean",
                                 "Stop the step it is running right now (a stuck command, wrong direction) "
                                 "before it reads this. Default false")},
             {"answers", string_param("Question id from my_sessions, optional: the text is your decision on it")}}),
        {"session", "text"}));
    out.push_back(tool(
        "request_review",
        "Have an independent reviewer check a task session's work. By default it uses your default reviewer "
        "(set_reviewer), else your own model. Name another agent to borrow its model, or pass cli and model directly. "
        "The verdict arrives as a review.finished event.",
        json::object(
            {{"session", string_param("Task session id or its first 8 characters")},
             {"reviewer", string_param("Agent name or slug whose model reviews, optional")},
             {"cli", string_param(fmt::format("Reviewer CLI: {}, optional, defaults to the task session's", clis))},
             {"model", string_param("Reviewer model, optional, e.g. fable, opus, gpt-5.5")},
             {"focus", string_param("What to look at closely, optional")}}),
        {"session"}));
    out.push_back(tool(
        "set_reviewer",
        "Choose the default CLI and model for the independent reviewer of your quests (or another agent's) (and of "
        "request_review). Reviews always run in a fresh session, so any installed CLI works. Leave model empty to go "
        "back to reviewing with your own model. This does not turn reviews on; start_task's review flag still decides "
        "per quest.",
        json::object(
            {{"cli", string_param(fmt::format("{}, optional, defaults to the quest's CLI", clis))},
             {"model", string_param("Model the reviewer uses, e.g. fable, opus, gpt-5.5; empty clears")},
             {"agent", string_param("Another agent of your person to set it for, optional; needs manage_agents")}}),
        {}));
    out.push_back(tool(
        "devices",
        "List the devices (desktop runners) the person you work for has connected, plus the cloud server. Shows which "
        "CLIs each one has, whether it is online, which agents live on it, the folders shared from it for "
        "start_folder_session, and where you run now.",
        json::object(), {}));
    out.push_back(tool(
        "setup_status",
        "Check which Nubo features the person you work for can use right now (devices, terminal, remote workshop, "
        "browser for agents, Slack, live voice, keys, phone notifications, OpenCode) and the concrete next step for "
        "each one that needs setup. Call it before saying a feature is broken. When they ask for something that is not "
        "ready, or a quest was blocked by one, do not send them to settings: say in one line what it unlocks and put "
        "setup:<key> alone on its own line (the result names each key). They get a card that turns it on, runs the "
        "install on the right Mac, or opens the exact page.",
        json::object(), {}));
    out.push_back(tool("environment_keys",
                       "List environment key names available to you. Values are never returned. The person you work "
                       "for manages keys and grants in Settings > Keys.",
                       json::object(), {}));
    out.push_back(tool("kit",
                       "List installed MCP servers and skills, and which of your owner's agents have each one equipped "
                       "(global ones reach everyone).",
                       json::object(), {}));
    out.push_back(tool("rules",
                       "List the rules agents follow: global ones and your owner's own, with ids, scope (talk, work or "
                       "all) and whether each is on. Long rules are shortened in the list; pass id to read one in full "
                       "before changing it.",
                       json::object({{"id", string_param("A rule id or its first characters, to read that rule in "
                                                         "full")}}),
                       {}));
    return out;
}

}  // namespace nubo::mcp
