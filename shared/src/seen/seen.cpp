#include "shared/src/seen/seen.hpp"

#include "core/db/session.hpp"
#include "core/json/value.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace nubo::seen {

namespace {

using nlohmann::json;

constexpr std::string_view kMarkMessages = R"(UPDATE agent_messages m SET seen_at = NOW()
 WHERE m.id = ANY($1) AND m.agent_id = $2 AND m.seen_at IS NULL
RETURNING m.id, COALESCE((m.meta->>'thread_user_id')::uuid, CASE WHEN m.author_kind = 'user' THEN m.author_user_id END)
          AS thread_user)";

constexpr std::string_view kMarkChannelPosts = R"(INSERT INTO channel_message_seen (message_id, agent_id)
SELECT m.id, $2 FROM channel_messages m WHERE m.id = ANY($1) AND m.channel_id = $3
ON CONFLICT DO NOTHING RETURNING message_id)";

template <class T>
void push_unique(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

Result<void> announce(core::db::Session& s, const agents::WorldAgent& agent, json payload) {
    auto event = events::NewEvent::make("agent.seen").with_payload(std::move(payload));
    event.agent_id = agent.id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace

void Seen::add(std::string_view kind, const json& payload) {
    if (core::json::true_member(payload, "subscribed")) return;
    if (kind == "channel.mention") {
        auto channel = core::json::uuid_member(payload, "channel_id");
        auto message = core::json::as_int64(core::json::member(payload, "message_id"));
        if (channel && message) push_unique(channel_posts, std::pair{*channel, *message});
    } else if (kind == "message") {
        if (auto message = core::json::uuid_member(payload, "message_id")) push_unique(messages, *message);
    }
}

Result<void> mark_seen_of_in(core::db::Session& s, const agents::WorldAgent& agent,
                             const std::vector<inbox::InboxItem>& items) {
    auto seen = seen_in(items);

    if (!seen.messages.empty()) {
        auto rows = NUBO_TRY(s.query(kMarkMessages, seen.messages, agent.id));
        // Grouped by the person whose thread holds them, in the order the rows came back.
        std::vector<std::pair<Uuid, std::vector<std::string>>> groups;
        for (const auto& row : rows) {
            auto person = row.get<std::optional<Uuid>>("thread_user");
            if (!person) person = agent.owner_user_id;
            if (!person) continue;  // marked, but nobody to tell
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *person; });
            if (group == groups.end()) group = groups.insert(groups.end(), {*person, {}});
            group->second.push_back(core::to_string(row.get<Uuid>("id")));
        }
        for (auto& [person, ids] : groups) {
            json payload = {{"seen", std::move(ids)}, {"agent", agent.name}, {"quiet", true}};
            NUBO_TRY(announce(s, agent, guests::in_thread(std::move(payload), person)));
        }
    }

    std::vector<Uuid> channels;
    for (const auto& post : seen.channel_posts) push_unique(channels, post.first);
    std::sort(channels.begin(), channels.end());
    for (const auto& channel : channels) {
        std::vector<std::int64_t> ids;
        for (const auto& [in, id] : seen.channel_posts)
            if (in == channel) ids.push_back(id);
        auto rows = NUBO_TRY(s.query(kMarkChannelPosts, ids, agent.id, channel));
        if (rows.empty()) continue;
        json marked = json::array();
        for (const auto& row : rows) marked.push_back(row.get<std::int64_t>("message_id"));
        NUBO_TRY(announce(s, agent, {{"seen", std::move(marked)},
                                     {"channel_id", core::to_string(channel)},
                                     {"agent", agent.name},
                                     {"quiet", true}}));
    }
    return {};
}

}  // namespace nubo::seen
