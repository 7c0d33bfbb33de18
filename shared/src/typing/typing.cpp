#include "shared/src/typing/typing.hpp"

#include "core/json/value.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/signals/signals.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/threads.hpp"

#include <algorithm>

namespace nubo::typing {

using nlohmann::json;

namespace {

using core::json::member;

bool written_by_person(const inbox::InboxItem& item) {
    if (item.kind != "message") return false;
    const json* author = member(item.payload, "author_kind");
    const json* subscribed = member(item.payload, "subscribed");
    bool by_agent = author && *author == "agent";
    bool is_subscription = subscribed && *subscribed == true;
    return !by_agent && !is_subscription;
}

}  // namespace

std::optional<TypingPlace> aside_place(const json& meta) {
    const json* origin = member(meta, "origin");
    if (!origin) return std::nullopt;
    auto kind = core::json::string_member(*origin, "kind");
    if (kind == "channel") {
        if (auto channel = core::json::uuid_member(*origin, "channel_id"))
            return ChannelPlace{*channel, core::json::as_int64(member(*origin, "reply_to"))};
    } else if (kind == "thread") {
        if (auto user = core::json::uuid_member(meta, "user_id")) return ThreadPlace{*user};
    }
    return std::nullopt;
}

std::vector<TypingPlace> places(const std::optional<Uuid>& thread_user, const std::vector<inbox::InboxItem>& items) {
    std::vector<TypingPlace> out;
    if (thread_user && std::ranges::any_of(items, written_by_person)) out.emplace_back(ThreadPlace{*thread_user});
    for (const auto& item : items) {
        if (item.kind != "channel.mention") continue;
        const json* channel = member(item.payload, "channel_id");
        if (!channel || !channel->is_string()) continue;
        auto id = core::parse_uuid(channel->get_ref<const std::string&>());
        if (!id) continue;
        TypingPlace place = ChannelPlace{*id, core::json::as_int64(member(item.payload, "reply_to"))};
        if (std::ranges::find(out, place) == out.end()) out.push_back(std::move(place));
    }
    return out;
}

json payload(std::string_view agent_name, const TypingPlace& place, bool typing) {
    json out = {{"typing", typing}, {"agent", agent_name}, {"quiet", true}};
    if (const auto* thread = std::get_if<ThreadPlace>(&place)) return guests::in_thread(std::move(out), thread->user_id);
    const auto& channel = std::get<ChannelPlace>(place);
    out["channel_id"] = core::to_string(channel.channel_id);
    out["reply_to"] = channel.reply_to ? json(*channel.reply_to) : json(nullptr);
    return out;
}

Result<void> set_typing_in(core::db::Session& s, const agents::WorldAgent& agent, const std::vector<TypingPlace>& places,
                           bool typing, const std::optional<Uuid>& run_id, const std::optional<Uuid>& session_id) {
    for (const auto& place : places) {
        auto event = events::NewEvent::make("agent.typing").with_payload(payload(agent.name, place, typing));
        event.agent_id = agent.id;
        event.run_id = run_id;
        event.session_id = session_id;
        NUBO_TRY(signals::signal_in(s, event, agent.org_id));
    }
    return {};
}

Result<std::vector<TypingPlace>> turn_typing_places_in(core::db::Session& s, const agents::WorldAgent& agent,
                                                       const std::vector<inbox::InboxItem>& items) {
    auto guest = NUBO_TRY(messages::reply_thread_in(s, items, agent));
    return places(guest ? guest : agent.owner_user_id, items);
}

}  // namespace nubo::typing
