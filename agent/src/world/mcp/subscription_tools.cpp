// Choosing which world events reach an agent without polling: standing subscriptions and scoped
// watches on one pull request, repository, Slack channel or thread.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/tool.hpp"

#include <utility>

namespace nubo::mcp {

namespace {

// The event types worth subscribing to, with what each brings; only the subscribe text reads it.
constexpr std::pair<std::string_view, std::string_view> kUsefulEventTypes[] = {
    {"slack.notification",
     "Slack DMs, mentions, keyword highlights and thread replies your person gets (from Slack capture on their Mac); "
     "to follow every message in one channel or thread instead, subscribe with slack_channel or slack_thread"},
    {"github.",
     "your person's GitHub notifications (github.review_requested, github.mention, github.comment, github.ci, "
     "github.assigned, github.state_change, github.other), read on their Mac while the GitHub feed is on; add repo and "
     "number to watch one pull request or issue"},
    {"task.finished", "a quest finished, with its report and PR"},
    {"task.assigned", "a quest was assigned to an agent"},
    {"task.started", "an agent started working on a quest"},
    {"task.merged", "a quest's PR was merged"},
    {"task.pr_closed", "a quest's PR was closed without merging"},
    {"task.cancelled", "a quest was cancelled"},
    {"run.failed", "a task, review or follow-up run failed"},
    {"run.timed_out", "a run hit its time limit"},
    {"review.finished", "an independent review finished"},
    {"agent.created", "a new agent joined the world"},
    {"attention.requested", "an agent asked a person to decide something"},
    {"agent.budget", "an agent used most or all of its daily budget"},
    {"channel.message", "a new post in a chat channel you can see"},
    {"timer.done", "a timer went off"},
    {"feed.item", "new items arrived on a feed one of your person's agents watches (RSS, Atom or webhook alerts)"},
    {"item.created", "a building, decoration, critter, timer or list was made"},
    {"voice.ended", "a live voice call ended"},
};

constexpr std::string_view kSubscribeHead =
    "Subscribe yourself (or, with manage_agents, another agent of your person) to world events. Each matching event "
    "lands in the inbox as an FYI item on your next turn, so react to it instead of polling recent_events. Bursts of "
    "Slack notifications are grouped into one turn. You only get events of your own person's agents, their Slack and "
    "their timers, and channel posts in public channels or ones you are in. Useful types: ";
constexpr std::string_view kSubscribeTail =
    R"(. A prefix ending in "." (like "task.") matches every type that starts with it. Scoped watches: add pr (owner/repo#123), repo, number or match to hear only about one thing, like one pull request you did not open (quests you publish already watch their own pull request until it merges or closes, and that feedback goes to the quest's task session). Slack: slack_channel (#name, a channel id like C0123ABCD or its link) hears every new message in that channel, slack_thread (a message link, or a channel with thread_ts) every reply in one thread; both need your person's Slack capture on their Mac. Prefer one pull request, channel or thread over whole github. or slack. streams, give days that fit, and unsubscribe when you are done. Examples: {"pr": "acme/api#42", "days": 7}, {"slack_channel": "#incidents", "days": 3}, {"slack_thread": "https://acme.slack.com/archives/C0123ABCD/p1760800000123456"}. Watches end after days (default 30).)";

}  // namespace

std::string subscribe_description() {
    std::string out(kSubscribeHead);
    bool first = true;
    for (const auto& [type, what] : kUsefulEventTypes) {
        if (!first) out += ", ";
        first = false;
        out += type;
        out += " (";
        out += what;
        out += ")";
    }
    out += kSubscribeTail;
    return out;
}

Tools subscription_tools() {
    Tools out;
    out.push_back(tool(
        "subscribe", subscribe_description(),
        json::object(
            {{"event_types",
              string_list(
                  R"(Exact types like "slack.notification" or prefixes ending in "." like "task." or "github.")")},
             {"agent", string_param("Agent name or slug to subscribe instead of you, optional; needs the manage_agents "
                                    "power")},
             {"pr",
              string_param(
                  R"(Optional: watch one pull request or issue, as owner/repo#123 or its GitHub link. Only events about it arrive; event_types defaults to ["github."])")},
             {"repo", string_param("Optional: only events whose repo is this owner/name (GitHub events)")},
             {"number", typed("integer", "Optional, with repo: only events about this pull request or issue number")},
             {"match",
              typed(
                  "object",
                  R"(Optional: other payload fields an event must have, like {"reason": "mention"}; at most 4 fields)")},
             {"slack_channel", string_param("Optional: watch one Slack channel, as #name, its id (C...) or its link. "
                                            "Every new message there arrives, grouped per burst")},
             {"slack_thread", string_param("Optional: watch one Slack thread, as a link to any message in it, or with "
                                           "slack_channel and thread_ts")},
             {"thread_ts", string_param("Optional, with slack_channel: the thread's first message timestamp, like "
                                        "1760800000.123456")},
             {"days", typed("integer",
                            "Optional for scoped watches: how long it lasts from now, 1 to 180 days, default "
                            "30. Subscribing again to the same thing sets a new end (longer or shorter) "
                            "instead of adding a second watch")}}),
        {}));
    out.push_back(tool(
        "unsubscribe",
        "Stop receiving event types you subscribed to (exact strings as subscriptions lists them). With pr, repo, "
        "number, slack_channel, slack_thread or match it stops a scoped watch instead.",
        json::object(
            {{"event_types", string_list()},
             {"agent", string_param("Agent name or slug, optional; another agent needs the manage_agents power")},
             {"pr", string_param("Optional: stop watching this pull request or issue, owner/repo#123 or its link")},
             {"repo", string_param("Optional: stop every watch on this repo")},
             {"number", typed("integer")},
             {"slack_channel", string_param("Optional: stop every watch on this Slack channel (#name, id or link), its "
                                            "threads included")},
             {"slack_thread", string_param("Optional: stop watching this Slack thread (a message link, or "
                                           "slack_channel with thread_ts)")},
             {"thread_ts", string_param("Optional, with slack_channel")},
             {"match", typed("object")}}),
        {}));
    return out;
}

}  // namespace nubo::mcp
