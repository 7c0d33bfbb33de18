// The world events that reach an agent: reading the latest ones, and steering which reach it
// without polling, broadly by type or scoped to one pull request, repository or payload.
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/event_scope/event_scope.hpp"
#include "shared/src/event_scope/world_hidden.hpp"
#include "shared/src/feeds/feeds.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/slack/slack_events.hpp"
#include "shared/src/slack/slack_refs.hpp"
#include "shared/src/subscriptions/subscriptions.hpp"
#include "shared/src/subscriptions/watches.hpp"

#include <fmt/format.h>

#include <set>

namespace nubo::mcp {

namespace {

using core::db::Session;

constexpr std::string_view kFeedOff =
    "\nYour person's GitHub feed is off, so no GitHub events arrive yet. Ask them to turn it on in Settings, under "
    "GitHub (it reads their notifications on their Mac with its gh login).";
constexpr std::string_view kFeedOn =
    "\nGitHub events come from your person's GitHub notifications, read on their Mac, so you hear about threads they "
    "are part of (authored, review requests, mentions, comments, CI, subscriptions). Bursts are grouped into one "
    "turn. To follow one pull request instead of everything, subscribe with pr: owner/repo#123.";
constexpr std::string_view kSlackNote =
    "\nSlack notifications arrive while your person runs Slack capture in the Nubo desktop app, or from the Nubo "
    "Slack workspace app when it is set up and they linked their Slack; bursts are grouped into one turn.";
constexpr std::string_view kQuietDays = "3";
constexpr std::string_view kSlackWatchNote =
    "\nNew messages there arrive while your person runs Slack capture in the Nubo desktop app,. Your own posts never "
    "come back to you.";

bool has_scope(const json& arguments) {
    for (auto key : {"match", "pr", "repo", "number", "slack_channel", "slack_thread"}) {
        auto* v = arg_value(arguments, key);
        if (!v || v->is_null()) continue;
        if (v->is_string() && core::text::is_blank(v->get_ref<const std::string&>())) continue;
        return true;
    }
    return false;
}

Reply recent_events_in(Session& s, const Server* self, const json& arguments) {
    auto limit = clamped(arguments, "limit", 1, 100, 20);
    auto types = arg_texts(arguments, "types");
    const auto& me = self->agent;
    if (!me.org_id) return fail("you are not in an organization");
    auto everyone = NUBO_TRY(agents::list_agents_in(s, me.org_id));
    std::vector<Uuid> own{me.id};
    std::set<Uuid> own_set{me.id};
    for (const auto& a : everyone)
        if (me.owner_user_id && a.owner_user_id == me.owner_user_id && a.id != me.id) {
            own.push_back(a.id);
            own_set.insert(a.id);
        }
    const auto& person = me.owner_user_id;
    auto feed = NUBO_TRY(feeds::mcp_agent_feed_in(s, types, *me.org_id, me.id, person, own, limit));
    auto hidden = NUBO_TRY(channels::hidden_channels_among_in(s, feed, person, me.id));
    auto role = orgs::Role{};
    if (person)
        role = orgs::access_role(NUBO_TRY(orgs::role_in_org_in(s, me.org_id, *person)).value_or(orgs::OrgRole::guest));
    std::vector<std::string> lines;
    for (const auto& e : feed) {
        if (person) {
            if (slack::hidden_from(e, *person) || nubo::hidden_from(e, *person) ||
                event_scope::private_from(e, *person, role, own_set))
                continue;
        } else {
            if (e.type.starts_with("slack.")) continue;
            if (!event_scope::org_visible(e.type) && e.agent_id != me.id) continue;
            bool scoped = e.quest_scope && !e.quest_scope->is_null();
            if (e.type == "task.changed" && (!e.agent_id || scoped)) continue;
            if (e.type == "task.deleted" && (!e.agent_id || (scoped && e.agent_id != me.id))) continue;
        }
        if (e.agent_id && !own_set.contains(*e.agent_id)) continue;
        if (e.in_channel(hidden)) continue;
        std::string name;
        if (e.agent_id)
            for (const auto& a : everyone)
                if (a.id == *e.agent_id) name = a.name;
        lines.push_back(fmt::format("- {} {} {} {}", utc(e.created_at, "%H:%M"), e.type, name,
                                    short_text(e.payload.dump(-1, ' ', false, json::error_handler_t::replace), 160)));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string subject(const Server* self, const agents::WorldAgent& target, std::string_view you) {
    return target.id == self->agent.id ? std::string(you) : target.name;
}

Reply subscriptions_in(Session& s, const Server* self, const json& arguments) {
    auto target = NUBO_TRY(self->subscription_target_in(s, arguments, false));
    auto types = NUBO_TRY(subscriptions::subscriptions_in(s, target.id));
    auto who = target.id == self->agent.id ? std::string("You are") : target.name + " is";
    auto watches = NUBO_TRY(watches::watches_in(s, target.id));
    if (types.empty() && watches.empty())
        return fmt::format("{} not subscribed to anything. Use subscribe, e.g. [\"slack.notification\"].", who);
    auto out = fmt::format("{} subscribed to: {}", who, types.empty() ? "nothing broad" : fmt::format("{}", fmt::join(types, ", ")));
    if (!watches.empty()) {
        out += "\nScoped watches:";
        for (const auto& w : watches) out += "\n- " + w.label();
    }
    return out;
}

// The event types of the call, normalised; the first that is not one is refused with the hint.
Result<std::vector<std::string>> event_types(const json& arguments, std::string_view hint) {
    std::vector<std::string> out;
    for (const auto& given : arg_texts(arguments, "event_types")) {
        auto type = events::normalize_event_type(given);
        if (!type)
            return fail(fmt::format("{} is not an event type; use letters, digits, dots and underscores, e.g. {}",
                                    core::json::quoted(given), hint));
        out.push_back(std::move(*type));
    }
    return out;
}

Reply github_note_if(Session& s, const Server* self, const std::vector<std::string>& types) {
    for (const auto& t : types)
        if (t.starts_with("github")) return self->github_feed_note_in(s);
    return std::string();
}

Reply broad_in(Session& s, const Server* self, const json& arguments, bool subscribe) {
    auto target = NUBO_TRY(self->subscription_target_in(s, arguments, true));
    auto types = NUBO_TRY(event_types(arguments, "slack.notification or task."));
    if (types.empty()) return fail("give at least one event type");
    std::vector<std::string> none;
    auto now = NUBO_TRY(subscriptions::set_subscriptions_in(s, target.id, subscribe ? types : none,
                                                             subscribe ? none : types));
    auto who = target.id == self->agent.id ? std::string("You are") : target.name + " is";
    auto out = now.empty() ? fmt::format("{} not subscribed to anything now.", who)
                           : fmt::format("{} now subscribed to: {}", who, fmt::join(now, ", "));
    if (!subscribe) return out;
    for (const auto& t : types)
        if (t == "slack." || t == "slack.notification") {
            out += kSlackNote;
            break;
        }
    return out + NUBO_TRY(github_note_if(s, self, types));
}

Reply scoped_in(Session& s, const Server* self, const json& arguments, bool subscribe) {
    auto target = NUBO_TRY(self->subscription_target_in(s, arguments, true));
    auto scope = NUBO_TRY(self->scoped_watch_in(s, arguments));
    if (!scope) return fail("say what to watch: pr, repo, slack_channel, slack_thread or match");
    auto types = NUBO_TRY(event_types(arguments, "github. or github.comment"));
    auto who = subject(self, target, "You");
    if (!subscribe) {
        std::int64_t removed = 0;
        if (types.empty()) types.emplace_back();
        for (const auto& t : types) removed += NUBO_TRY(watches::remove_watches_in(s, target.id, t, scope->match));
        if (removed > 0) return fmt::format("Stopped {} watch{}.", removed, removed == 1 ? "" : "es");
        return fmt::format(
            "{} had no watch like that. Quest pull requests stop being watched on their own when they merge or close, "
            "and threads you posted in stop after {} quiet days.",
            who, kQuietDays);
    }
    if (types.empty()) types.emplace_back(scope->slack ? "slack." : "github.");
    auto days = arg_integer(arguments, "days");
    std::vector<std::string> labels;
    for (const auto& t : types)
        labels.push_back(NUBO_TRY(watches::add_watch_in(s, target.id, t, scope->match, days, scope->note)).label());
    auto out = fmt::format("{} now watch{}: {}.", who, target.id == self->agent.id ? "" : "es", fmt::join(labels, "; "));
    out += NUBO_TRY(github_note_if(s, self, types));
    if (scope->slack) out += kSlackWatchNote;
    return out;
}

Reply subscribe_in(Session& s, const Server* self, const json& arguments) {
    return has_scope(arguments) ? scoped_in(s, self, arguments, true) : broad_in(s, self, arguments, true);
}

Reply unsubscribe_in(Session& s, const Server* self, const json& arguments) {
    return has_scope(arguments) ? scoped_in(s, self, arguments, false) : broad_in(s, self, arguments, false);
}

}  // namespace

Result<std::optional<json>> scoped_watch(const json& arguments) {
    json match = json::object();
    if (auto* given = arg_value(arguments, "match"); given && !given->is_null()) {
        if (!given->is_object()) return fail("match must be an object");
        match = *given;
    }
    if (auto pr = arg_text(arguments, "pr")) {
        auto parsed = watches::parse_pr_ref(*pr);
        if (!parsed) return fail(fmt::format("{} is not a pull request; use owner/repo#123 or its GitHub link", core::json::quoted(*pr)));
        match["repo"] = parsed->first;
        match["number"] = parsed->second;
    }
    if (auto repo = arg_text(arguments, "repo")) {
        std::string_view rest = *repo;
        while (rest.starts_with("https://github.com/")) rest.remove_prefix(19);
        while (rest.ends_with('/')) rest.remove_suffix(1);
        match["repo"] = std::string(rest);
    }
    if (auto number = arg_integer(arguments, "number"); number && *number >= 0) {
        if (!match.contains("repo")) return fail("number needs repo too (or use pr: owner/repo#123)");
        match["number"] = *number;
    }
    if (match.empty()) return std::optional<json>{};
    return std::optional<json>(NUBO_TRY(watches::check_match(match)));
}

std::optional<std::string> channel_link(std::string_view link, std::string_view channel) {
    auto workspace = link.substr(0, link.find("/archives/"));
    if (!workspace.starts_with("https://")) return std::nullopt;
    return fmt::format("{}/archives/{}", workspace, channel);
}

Result<std::string> Server::slack_channel_id_in(core::db::Session& s, std::string_view name) const {
    std::string_view key = name;
    while (key.starts_with('#')) key.remove_prefix(1);
    auto lower = core::text::lower_ascii(key);
    if (agent.owner_user_id)
        if (auto id = NUBO_TRY(slack::channel_named_in(s, *agent.owner_user_id, lower))) return std::move(*id);
    return fail(fmt::format(
        "could not find the Slack channel #{}; pass its id (C...) or a link to it (in Slack: channel name > Copy link)",
        name));
}

Result<std::optional<WatchScope>> Server::scoped_watch_in(core::db::Session& s, const json& arguments) const {
    auto thread = arg_text(arguments, "slack_thread");
    auto channel_text = arg_text(arguments, "slack_channel");
    auto thread_ts = arg_text(arguments, "thread_ts");
    if (thread_ts && !slack::slack_ts(*thread_ts)) return fail("thread_ts must look like 1760800000.123456");
    if (!thread && !channel_text) {
        auto match = NUBO_TRY(scoped_watch(arguments));
        if (!match) return std::optional<WatchScope>{};
        return std::optional<WatchScope>(WatchScope{std::move(*match), std::nullopt, false});
    }
    using Kind = slack::SlackRef::Kind;
    std::string channel;
    std::optional<std::string> root, note;
    if (thread) {
        auto ref = slack::parse_slack_ref(*thread);
        if (!ref) return fail(fmt::format("{} is not a Slack thread; pass a link to a message in it", core::json::quoted(*thread)));
        if (ref->kind == Kind::message) {
            channel = ref->channel;
            root = ref->thread ? ref->thread : ref->ts;
            note = ref->link;
        } else if (ref->kind == Kind::channel_id) {
            channel = ref->channel;
            root = thread_ts;
        } else {
            channel = NUBO_TRY(slack_channel_id_in(s, ref->channel));
            root = thread_ts;
            note = "#" + ref->channel;
        }
        if (!root) return fail("slack_thread needs a message link, or a channel with thread_ts");
    } else {
        auto ref = slack::parse_slack_ref(*channel_text);
        if (!ref)
            return fail(fmt::format("{} is not a Slack channel; use #name, its id (C...) or its link",
                                    core::json::quoted(*channel_text)));
        if (ref->kind == Kind::channel_name) {
            channel = NUBO_TRY(slack_channel_id_in(s, ref->channel));
            note = "#" + ref->channel;
        } else {
            channel = ref->channel;
            if (ref->link || ref->kind == Kind::message) note = channel_link(ref->link.value_or(*channel_text), channel);
        }
        root = thread_ts;
    }
    auto match = slack::watch_match(channel, root);
    if (auto* extra = arg_value(arguments, "match"); extra && !extra->is_null()) {
        if (!extra->is_object()) return fail("match must be an object");
        for (const auto& [key, value] : extra->items()) match[key] = value;
    }
    return std::optional<WatchScope>(WatchScope{NUBO_TRY(watches::check_match(match)), std::move(note), true});
}

Result<agents::WorldAgent> Server::subscription_target_in(core::db::Session& s, const json& arguments,
                                                          bool needs_manage) const {
    auto named = arg_text(arguments, "agent");
    if (!named) return agent;
    auto found = NUBO_TRY(managed_agent_in(s, *named));
    if (needs_manage && found.id != agent.id) NUBO_TRY(require("manage_agents"));
    return found;
}

Result<std::string> Server::github_feed_note_in(core::db::Session& s) const {
    if (!agent.owner_user_id) return std::string(kFeedOff);
    auto settings = NUBO_TRY(orgs::github_feed_settings_in(s, *agent.owner_user_id));
    return std::string(settings.enabled ? kFeedOn : kFeedOff);
}

const Bodies& subscription_bodies() {
    static const Bodies table = {
        {"recent_events", &store_body<recent_events_in>}, {"subscriptions", &store_body<subscriptions_in>},
        {"subscribe", &store_body<subscribe_in>},         {"unsubscribe", &store_body<unsubscribe_in>},
    };
    return table;
}

}  // namespace nubo::mcp
