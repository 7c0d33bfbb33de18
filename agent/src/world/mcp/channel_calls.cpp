// Taking part in the organisation's chat channels and searching earlier conversation.
#include "agent/src/world/mcp/calls.hpp"
#include "agent/src/world/prompts/blocks.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/channels/messages.hpp"
#include "shared/src/channels/posting.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/messages/threads.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/replies/replies.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

namespace {

using core::db::Session;

constexpr std::string_view kNoChannel = "no such channel";
constexpr std::string_view kOnlyPublicYouAreIn = "you can only add members to public channels you are in";

Result<channels::Channel> named_channel_in(Session& s, const Server* self, std::string_view name) {
    auto found = NUBO_TRY(channels::find_channel_in(s, self->agent.org_id, name));
    if (!found) return fail(std::string(kNoChannel));
    return std::move(*found);
}

// A channel named by the "channel" argument that the caller may read and post in.
Result<channels::Channel> reached_channel_in(Session& s, const Server* self, const json& arguments) {
    auto name = NUBO_TRY(required_text(arguments, "channel"));
    auto channel = NUBO_TRY(named_channel_in(s, self, name));
    NUBO_TRY(self->check_channel_reach_in(s, channel.id));
    return channel;
}

std::string replies_note(std::int32_t count) {
    if (count <= 0) return {};
    if (count == 1) return " (1 reply, read_thread to see it)";
    return fmt::format(" ({} replies, read_thread to see them)", count);
}

Reply list_channels_in(Session& s, const Server* self, const json&) {
    auto found = NUBO_TRY(channels::channels_for_agent_in(s, self->agent.id));
    if (found.empty()) return std::string("You are not in any channels yet. You join one when someone mentions you there.");
    std::vector<std::string> lines;
    for (const auto& c : found)
        lines.push_back(fmt::format("- #{} ({}){}", c.name, core::to_string(c.id), c.topic ? ": " + *c.topic : ""));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Reply read_channel_in(Session& s, const Server* self, const json& arguments) {
    auto channel = NUBO_TRY(reached_channel_in(s, self, arguments));
    auto limit = clamped(arguments, "limit", 1, 100, 20);
    std::vector<std::string> lines;
    for (const auto& m : NUBO_TRY(channels::channel_messages_in(s, channel.id, std::nullopt, limit)))
        lines.push_back(fmt::format("[msg:ch{}] {} {}: {}{}", m.id, utc(m.created_at, "%H:%M"),
                                    speaker(m.author_kind, m.author_name), m.body, replies_note(m.reply_count)));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Where a post goes: the channel, the text as posted and the thread's top-level message.
struct PostPlan {
    channels::Channel channel;
    std::string text;
    std::optional<std::int64_t> thread;
};

Result<PostPlan> plan_post_in(Session& s, const Server* self, const json& arguments) {
    auto channel = NUBO_TRY(reached_channel_in(s, self, arguments));
    auto text = prompts::plain_dashes(NUBO_TRY(required_text(arguments, "text")));
    text = NUBO_TRY(messages::expand_message_links_in(s, self->agent.id, text));
    std::optional<std::int64_t> thread;
    if (auto given = arg_text(arguments, "thread")) {
        if (*given != "main") {
            thread = replies::channel_reply_ref(*given);
            if (!thread) return fail("thread should be msg:chN or main");
        }
    } else if (!self->task_session) {
        thread = NUBO_TRY(channels::open_channel_thread_in(s, self->agent.id, channel.id));
    }
    return PostPlan{std::move(channel), std::move(text), thread};
}

core::Task<Reply> post_to_channel(const Server& server, json arguments) {
    const Server* self = &server;
    auto store = server.world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    auto plan = co_await (*store)->transact(plan_post_in, self, std::move(arguments));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    auto author = channels::ChannelAuthor::agent(server.agent.id);
    auto posted = co_await channels::post_channel_reply(**store, plan->channel, author, plan->text, json(nullptr),
                                                        plan->thread);
    if (!posted) co_return std::unexpected(std::move(posted.error()));
    if (posted->reply_to)
        co_return fmt::format("Posted in the thread under msg:ch{} in #{} as msg:ch{}.", *posted->reply_to,
                              plan->channel.name, posted->id);
    co_return fmt::format("Posted in #{} as msg:ch{}.", plan->channel.name, posted->id);
}

Reply read_thread_in(Session& s, const Server* self, const json& arguments) {
    std::string_view reference = NUBO_TRY(required_text(arguments, "message"));
    while (reference.starts_with("msg:")) reference.remove_prefix(4);
    std::string ref(reference);
    auto no_message = [&] { return fail(fmt::format("no message msg:{}", ref)); };
    auto linked = NUBO_TRY(messages::resolve_message_in(s, ref, self->agent.id));
    if (!linked) return no_message();
    if (linked->channel_id) {
        auto channel = NUBO_TRY(channels::get_channel_in(s, *linked->channel_id));
        if (!channel || channel->org_id != self->agent.org_id) return no_message();
        NUBO_TRY(self->check_channel_reach_in(s, channel->id));
        auto number = replies::channel_reply_ref(linked->ref);
        if (!number) return no_message();
        auto root = NUBO_TRY(channels::channel_thread_root_in(s, channel->id, *number));
        if (!root) return no_message();
        std::vector<std::string> lines;
        for (const auto& m : NUBO_TRY(channels::channel_thread_in(s, channel->id, *root, 200)))
            lines.push_back(fmt::format("[msg:ch{}] {} {}: {}", m.id, utc(m.created_at, "%b %d %H:%M"),
                                        speaker(m.author_kind, m.author_name), m.body));
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
    auto id = core::parse_uuid(linked->ref);
    if (!id) return no_message();
    auto root = NUBO_TRY(messages::agent_own_thread_root_in(s, self->agent.id, *id));
    if (!root) return fail(fmt::format("msg:{} is not in your chat", ref));
    return messages::agent_thread_transcript_in(s, self->agent.id, *root, 200);
}

// A name as people are matched: without leading "@", letters and digits only, lower-cased.
std::string person_key(std::string_view text) {
    auto rest = core::text::trim(text);
    while (rest.starts_with('@')) rest.remove_prefix(1);
    std::string kept;
    for (std::size_t i = 0; i < rest.size();) {
        auto start = i;
        auto c = core::text::next_code_point(rest, i);
        if (core::text::is_alphanumeric(c)) kept.append(rest.substr(start, i - start));
    }
    return core::text::lower(kept);
}

// Adds the people and agents the arguments name; the reply's tail of who was added and who not.
Result<std::string> add_named_in(Session& s, const Server* self, const Uuid& channel, const json& arguments) {
    std::vector<std::string> added, missing;
    auto people = arg_texts(arguments, "people");
    if (!people.empty()) {
        std::vector<orgs::Person> members;
        if (self->agent.org_id) members = NUBO_TRY(orgs::people_in(s, *self->agent.org_id));
        for (const auto& entry : people) {
            auto key = person_key(entry);
            std::vector<const orgs::Person*> matches;
            for (const auto& p : members)
                if (p.name && person_key(*p.name) == key) matches.push_back(&p);
            for (const auto& p : members) {
                if (p.name && person_key(*p.name) == key) continue;
                if (!p.email) continue;
                auto local = std::string_view(*p.email).substr(0, p.email->find('@'));
                if (person_key(local) == key) matches.push_back(&p);
            }
            if (key.empty() || matches.empty()) {
                missing.push_back(entry);
            } else if (matches.size() > 1) {
                missing.push_back(fmt::format("{} (more than one person has that name; ask which)", entry));
            } else {
                NUBO_TRY(channels::add_member_in(s, channel, "user", matches.front()->id));
                added.push_back(matches.front()->name.value_or(entry));
            }
        }
    }
    for (const auto& entry : arg_texts(arguments, "agents")) {
        auto found = self->agent_in(s, entry);
        if (!found) {
            if (!found.error().sqlstate().empty()) return std::unexpected(std::move(found.error()));
            missing.push_back(entry);
            continue;
        }
        NUBO_TRY(channels::add_member_in(s, channel, "agent", found->id));
        added.push_back(found->name);
    }
    std::string out;
    if (!added.empty()) out += fmt::format(" Added {}.", fmt::join(added, ", "));
    if (!missing.empty()) out += fmt::format(" Could not find {}.", fmt::join(missing, ", "));
    return out;
}

Reply create_channel_in(Session& s, const Server* self, const json& arguments) {
    if (!self->agent.owner_user_id) return fail("you need a person to create channels for");
    auto name = NUBO_TRY(required_text(arguments, "name"));
    auto topic = arg_text(arguments, "topic");
    auto created = channels::create_channel_in(s, name, topic, *self->agent.owner_user_id, self->agent.org_id);
    if (!created) {
        // Only a taken name is a clash; the store's own refusals and faults keep their words.
        if (created.error().sqlstate() == core::db::kUniqueViolation)
            return fail("a channel with that name already exists; pick another name or use add_to_channel");
        return std::unexpected(std::move(created.error()));
    }
    NUBO_TRY(channels::add_member_in(s, created->id, "agent", self->agent.id));
    auto tail = NUBO_TRY(add_named_in(s, self, created->id, arguments));
    return fmt::format("Created #{} (id {}).{}", created->name, core::to_string(created->id), tail);
}

Reply add_to_channel_in(Session& s, const Server* self, const json& arguments) {
    auto name = NUBO_TRY(required_text(arguments, "channel"));
    auto channel = NUBO_TRY(named_channel_in(s, self, name));
    if (channel.kind != "channel" || !NUBO_TRY(channels::is_member_in(s, channel.id, "agent", self->agent.id)))
        return fail(std::string(kOnlyPublicYouAreIn));
    auto tail = NUBO_TRY(add_named_in(s, self, channel.id, arguments));
    return fmt::format("Updated #{}.{}", channel.name, tail);
}

Reply find_messages_in(Session& s, const Server* self, const json& arguments) {
    auto limit = clamped(arguments, "limit", 1, 40, 10);
    std::optional<std::string> kind;
    if (auto given = arg_text(arguments, "kind")) {
        kind = core::text::lower_ascii(*given);
        if (*kind != "question" && *kind != "decision" && *kind != "needs_you" && *kind != "assumed")
            return fail("kind must be question, decision, needs_you or assumed");
    }
    auto query = arg_text(arguments, "query").value_or("");
    auto found = NUBO_TRY(messages::find_messages_of_in(s, self->agent.id, query, kind, limit));
    if (found.empty()) return std::string("No messages matched.");
    std::vector<std::string> lines;
    for (const auto& m : found)
        lines.push_back(fmt::format("- msg:{} {} in {}, {}: {}", m.reference, utc(m.created_at, "%b %d %H:%M"), m.place,
                                    m.author, links::excerpt(m.body, 240)));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

Result<void> Server::check_channel_reach_in(core::db::Session& s, const Uuid& channel) const {
    if (NUBO_TRY(channels::agent_reaches_channel_in(s, channel, agent.id, !task_session))) return {};
    if (task_session) return fail("task sessions can only use your team channels and channels you are in");
    return fail("that is a private conversation");
}

const Bodies& channel_bodies() {
    static const Bodies table = {
        {"list_channels", &store_body<list_channels_in>},   {"read_channel", &store_body<read_channel_in>},
        {"post_to_channel", &post_to_channel},        {"read_thread", &store_body<read_thread_in>},
        {"create_channel", &store_body<create_channel_in>}, {"add_to_channel", &store_body<add_to_channel_in>},
        {"find_messages", &store_body<find_messages_in>},
    };
    return table;
}

}  // namespace nubo::mcp
