#include "shared/src/channels/posting.hpp"

#include "core/db/session.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/channels/mentions.hpp"
#include "shared/src/channels/messages.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/teams/team.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace nubo::channels {

namespace {

using core::db::Session;
using nlohmann::json;

constexpr std::string_view kThreadRoot =
    "SELECT COALESCE(reply_to, id) FROM channel_messages WHERE id = $1 AND channel_id = $2";
constexpr std::string_view kPeople =
    "SELECT u.id, u.name, u.email, CASE WHEN u.mention_wakes_main THEN m.main_agent_id END AS main_agent_id"
    " FROM org_members m JOIN users u ON u.id = m.user_id WHERE m.org_id = $1";
constexpr std::string_view kAliases = "SELECT agent_id, slug FROM agent_slug_aliases";
constexpr std::string_view kRoomPeople =
    "SELECT r.owner_user_id AS user_id FROM channels c JOIN world_reports r ON r.id = c.report_id WHERE c.id = $1"
    " UNION SELECT wm.user_id FROM channels c JOIN world_report_members wm ON wm.report_id = c.report_id"
    " WHERE c.id = $1";
constexpr std::string_view kLastThreadAgent =
    "SELECT author_agent_id FROM channel_messages"
    " WHERE channel_id = $1 AND (id = $2 OR reply_to = $2) AND author_agent_id IS NOT NULL"
    " AND author_agent_id IS DISTINCT FROM $3"
    " ORDER BY id DESC LIMIT 1";
constexpr std::string_view kRootMentionedAgents =
    "SELECT mentions->'agents' AS agents FROM channel_messages WHERE id = $1 AND channel_id = $2";
constexpr std::string_view kInsert =
    "INSERT INTO channel_messages (channel_id, author_kind, author_user_id, author_agent_id, body, mentions, meta,"
    " reply_to) VALUES ($1, $2, $3, $4, $5, $6, COALESCE($7, '{}'::jsonb), $8) RETURNING id";
constexpr std::string_view kJoinRoomAgents =
    "INSERT INTO channel_members (channel_id, member_kind, member_id)"
    " SELECT $1, 'agent', a FROM unnest($2::uuid[]) a ON CONFLICT DO NOTHING";
constexpr std::string_view kTeamWakes =
    "SELECT COUNT(*) FROM agent_inbox WHERE kind = 'channel.mention' AND payload->>'channel_id' = $1::text"
    " AND payload->>'author_kind' = 'agent' AND created_at > NOW() - INTERVAL '10 minutes'";
constexpr std::string_view kAgentWakes =
    "SELECT COUNT(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'channel.mention'"
    " AND payload->>'author_kind' = 'agent' AND created_at > NOW() - INTERVAL '10 minutes'";

struct OrgPerson {
    Uuid id{};
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<Uuid> main_agent;  // only when their mentions wake it
};

template <class T>
void push_unique(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

template <class T>
bool holds(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The empty token ("@..." gives one) is the handle of every name without letters or digits: it
// names nobody.
bool names(const std::vector<std::string>& tokens, std::string_view h) {
    return !h.empty() && std::find(tokens.begin(), tokens.end(), h) != tokens.end();
}

std::string email_local(std::string_view email) { return std::string(email.substr(0, email.find('@'))); }

std::string channel_label(const Channel& channel) {
    return channel.kind == "dm" ? std::string("a direct message") : "#" + channel.name;
}

json uuid_texts(const std::vector<Uuid>& ids) {
    json out = json::array();
    for (const auto& id : ids) out.push_back(core::to_string(id));
    return out;
}

json meta_member(const json& meta, std::string_view key) {
    const auto* value = core::json::member(meta, key);
    return value ? *value : json(nullptr);
}

// Everything the wakes need, decided and stored in one transaction.
struct Stored {
    ChannelMessage message;
    std::optional<std::int64_t> root;
    std::vector<Uuid> wake;       // after the gates, in order
    std::vector<Uuid> broadcast;  // the agents the broadcast added
    std::optional<std::string> broadcast_word;
    std::optional<teams::Team> team;
    std::optional<Uuid> author_person;
    std::string transcript;
};

Result<std::optional<teams::Team>> team_of_channel(Session& s, const Uuid& channel) {
    static const std::string sql = std::string(teams::kTeamSelect) + " WHERE t.channel_id = $1";
    auto row = NUBO_TRY(s.query_opt(sql, channel));
    if (!row) return std::optional<teams::Team>{};
    return teams::Team::from_row(*row);
}

std::string transcript_of(const std::vector<ChannelMessage>& messages) {
    std::string out;
    for (const auto& m : messages) {
        if (!out.empty()) out += '\n';
        out += "[msg:ch" + std::to_string(m.id) + "] " + m.author_name.value_or("?") + ": " + m.body;
    }
    return out;
}

Result<Stored> store_post_in(Session& s, const Channel& channel, const ChannelAuthor& author, const std::string& text,
                             const json& meta, const std::optional<std::int64_t>& reply_to) {
    Stored out;
    // 1. The thread a reply joins: a reply to a reply joins its root.
    if (reply_to) {
        auto row = NUBO_TRY(s.query_opt(kThreadRoot, *reply_to, channel.id));
        if (!row) return fail(Error::refusal(std::string(kNotInChannel)));
        out.root = row->get<std::int64_t>(0);
    }
    // 2. Something to say.
    auto trimmed = std::string(core::text::trim(text));
    const auto* attachments = core::json::member(meta, "attachments");
    bool has_files = attachments && attachments->is_array() && !attachments->empty();
    if (trimmed.empty() && !has_files) return fail(Error::refusal(std::string(kEmptyMessage)));

    // 3. Who is there to address.
    auto agents = NUBO_TRY(agents::list_agents_in(s, channel.org_id));
    std::vector<OrgPerson> people;
    for (const auto& row : NUBO_TRY(s.query(kPeople, channel.org_id)))
        people.push_back(OrgPerson{row.get<Uuid>("id"), row.get_opt<std::string>("name"),
                                   row.get_opt<std::string>("email"), row.get_opt<Uuid>("main_agent_id")});
    auto agent_of = [&](const Uuid& id) -> const agents::WorldAgent* {
        auto it = std::find_if(agents.begin(), agents.end(), [&](const auto& a) { return a.id == id; });
        return it == agents.end() ? nullptr : &*it;
    };
    if (!author.is_agent()) out.author_person = author.id;
    else if (const auto* self = agent_of(author.id)) out.author_person = self->owner_user_id;
    auto open_to_author = [&](const agents::WorldAgent& a) {
        return a.is_main || a.visibility == "public" || (out.author_person && a.owner_user_id == out.author_person);
    };

    // 4. Display names written out as handles, then the tokens.
    std::vector<NamePair> pairs;
    for (const auto& a : agents) pairs.push_back({a.name, a.slug});
    for (const auto& p : people)
        if (p.name) pairs.push_back({*p.name, handle(*p.name)});
    auto body = spell_out_mentions(trimmed, std::move(pairs));
    auto tokens = mention_tokens(body);
    out.broadcast_word = broadcast_token(tokens);

    // 5. Former handles, and the people of a room's document.
    std::multimap<Uuid, std::string> aliases;
    if (!tokens.empty())
        for (const auto& row : NUBO_TRY(s.query(kAliases)))
            aliases.emplace(row.get<Uuid>("agent_id"), row.get<std::string>("slug"));
    std::vector<Uuid> room_people;
    if (channel.kind == "room")
        for (const auto& row : NUBO_TRY(s.query(kRoomPeople, channel.id)))
            if (auto id = row.get_opt<Uuid>("user_id")) room_people.push_back(*id);

    // 6. Whom the message addresses.
    std::vector<Uuid> addressed;
    std::vector<Uuid> mentioned;
    for (const auto& a : agents) {
        if (channel.kind == "room" && !(a.owner_user_id && holds(room_people, *a.owner_user_id))) continue;
        bool named = names(tokens, handle(a.slug)) || names(tokens, handle(a.name));
        for (auto [it, end] = aliases.equal_range(a.id); !named && it != end; ++it) named = names(tokens, handle(it->second));
        if (named && open_to_author(a)) push_unique(addressed, a.id);
    }
    for (const auto& p : people)
        if ((p.name && names(tokens, handle(*p.name))) || (p.email && names(tokens, handle(email_local(*p.email)))))
            push_unique(mentioned, p.id);
    std::set<std::string> taken{"here", "channel", "everyone"};
    for (const auto& a : agents) {
        taken.insert(handle(a.name));
        taken.insert(handle(a.slug));
    }
    for (const auto& [id, slug] : aliases) taken.insert(handle(slug));
    std::vector<PersonEntry> entries;
    for (const auto& p : people) entries.push_back({p.id, p.name});
    for (const auto& id : first_name_mentions(tokens, entries, taken)) push_unique(mentioned, id);

    for (const auto& p : people) {
        if (!p.main_agent || !holds(mentioned, p.id) || (!author.is_agent() && p.id == author.id)) continue;
        if (agent_of(*p.main_agent)) push_unique(addressed, *p.main_agent);
    }

    std::optional<Uuid> author_agent;
    if (author.is_agent()) author_agent = author.id;
    if (out.root && addressed.empty() && mentioned.empty() && !out.broadcast_word) {
        std::vector<Uuid> thread_agents;
        auto last = NUBO_TRY(s.query_opt(kLastThreadAgent, channel.id, *out.root, author_agent));
        if (last) {
            thread_agents.push_back(last->get<Uuid>(0));
        } else if (auto row = NUBO_TRY(s.query_opt(kRootMentionedAgents, *out.root, channel.id))) {
            auto listed = row->get_opt<json>("agents").value_or(json(nullptr));
            if (listed.is_array())
                for (const auto& item : listed)
                    if (item.is_string())
                        if (auto id = core::parse_uuid(item.get_ref<const std::string&>()); id && id != author_agent)
                            thread_agents.push_back(*id);
        }
        for (const auto& id : thread_agents)
            if (const auto* a = agent_of(id); a && open_to_author(*a)) push_unique(addressed, id);
    }

    if (channel.kind == "team") {
        out.team = NUBO_TRY(team_of_channel(s, channel.id));
        if (out.team && !author.is_agent() && addressed.empty() && !out.broadcast_word && out.team->lead_agent_id &&
            agent_of(*out.team->lead_agent_id))
            addressed = {*out.team->lead_agent_id};
    }

    if (out.broadcast_word) {
        for (const auto& member : NUBO_TRY(channel_members_in(s, channel.id))) {
            if (member.member_kind == "user") {
                push_unique(mentioned, member.member_id);
                continue;
            }
            if (author.is_agent() || member.member_kind != "agent" || out.broadcast.size() >= kMaxBroadcast) continue;
            const auto* a = agent_of(member.member_id);
            if (!a || !open_to_author(*a) || a->paused_reason || holds(addressed, a->id)) continue;
            if (*out.broadcast_word != "channel" && (a->status == "away" || a->status == "error")) continue;
            addressed.push_back(a->id);
            out.broadcast.push_back(a->id);
        }
    }
    if (!author.is_agent()) std::erase(mentioned, author.id);

    // 7 to 9. The message with its mentions, its author (and a room's addressed agents) as members.
    json mentions = {{"agents", uuid_texts(addressed)}, {"users", uuid_texts(mentioned)}};
    std::optional<Uuid> author_user;
    if (!author.is_agent()) author_user = author.id;
    std::optional<json> stored_meta;
    if (!meta.is_null()) stored_meta = meta;
    auto id = NUBO_TRY(s.query_scalar<std::int64_t>(kInsert, channel.id, std::string(author.kind_text()), author_user,
                                                    author_agent, body, mentions, stored_meta, out.root));
    NUBO_TRY(add_member_in(s, channel.id, author.kind_text(), author.id));
    if (channel.kind == "room" && !addressed.empty()) NUBO_TRY(s.exec(kJoinRoomAgents, channel.id, addressed));
    auto message = NUBO_TRY(channel_message_in(s, id));
    if (!message) return fail("the posted message could not be read back");
    out.message = std::move(*message);

    // 10. Announced with the message, so a failed append stores nothing and a retry posts once.
    bool spoken = !author.is_agent() && core::json::true_member(meta, "spoken");
    json announced = {
        {"channel_id", core::to_string(channel.id)},
        {"channel", channel_label(channel)},
        {"message_id", id},
        {"author", out.message.author_name.value_or("someone")},
        {"author_kind", author.kind_text()},
        {"author_agent_id", author_agent ? json(core::to_string(*author_agent)) : json(nullptr)},
        {"body", body},
        {"attachments", meta_member(meta, "attachments")},
        {"mentions_users", uuid_texts(mentioned)},
        {"team_id", out.team ? json(core::to_string(out.team->id)) : json(nullptr)},
        {"reply_to", out.root ? json(*out.root) : json(nullptr)},
        {"spoken", spoken},
        {"quote", meta_member(meta, "quote")},
    };
    auto event = events::NewEvent::make("channel.message").with_payload(std::move(announced));
    event.agent_id = author_agent;
    event.actor_user_id = author_user;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));

    // 11. What the woken agents read: the thread, or the channel's latest top-level messages.
    auto recent = out.root ? NUBO_TRY(channel_thread_with_reply_in(s, channel.id, *out.root, kTranscriptLines,
                                                                   std::nullopt))
                           : NUBO_TRY(channel_messages_page_in(s, channel.id, std::nullopt, std::nullopt,
                                                               kTranscriptLines));
    out.transcript = transcript_of(recent);

    // 12. Agents' posts in a busy team channel, and posts that ask for it, wake nobody.
    if (core::json::true_member(meta, "no_wake")) return out;
    if (author.is_agent() && out.team &&
        NUBO_TRY(s.query_scalar<std::int64_t>(kTeamWakes, channel.id)) > kMaxTeamWakes)
        return out;
    out.wake = std::move(addressed);
    return out;
}

// 13. One agent woken: it joins the channel and gets the mention in its inbox. An agent that other
// agents have woken often lately is skipped.
Result<void> wake_in(Session& s, const Channel& channel, const ChannelAuthor& author, const Uuid& agent,
                     const json& payload) {
    if (author.is_agent() && NUBO_TRY(s.query_scalar<std::int64_t>(kAgentWakes, agent)) > kMaxAgentWakes) return {};
    NUBO_TRY(add_member_in(s, channel.id, "agent", agent));
    auto event = events::NewEvent::make("channel.mention").with_payload(payload);
    event.agent_id = agent;
    if (!author.is_agent()) event.actor_user_id = author.id;
    NUBO_TRY(events::emit_in(s, event, events::InboxRequest{agent, "channel.mention"}));
    return {};
}

}  // namespace

core::Task<Result<ChannelMessage>> post_channel_reply(const world::WorldStore& store, Channel channel,
                                                      ChannelAuthor author, std::string text, nlohmann::json meta,
                                                      std::optional<std::int64_t> reply_to) {
    auto stored = co_await store.transact(store_post_in, channel, author, text, meta, reply_to);
    if (!stored) co_return std::unexpected(std::move(stored).error());

    bool spoken = !author.is_agent() && core::json::true_member(meta, "spoken");
    json base = {
        {"channel_id", core::to_string(channel.id)},
        {"channel", channel_label(channel)},
        {"channel_name", channel.name},
        {"message_id", stored->message.id},
        {"author", stored->message.author_name.value_or("someone")},
        {"author_kind", author.kind_text()},
        {"author_agent_id", author.is_agent() ? json(core::to_string(author.id)) : json(nullptr)},
        {"body", stored->message.body},
        {"attachments", meta_member(meta, "attachments")},
        {"links", meta_member(meta, "links")},
        {"transcript", stored->transcript},
        {"team", stored->team ? json(stored->team->name) : json(nullptr)},
        {"reply_to", stored->root ? json(*stored->root) : json(nullptr)},
        {"broadcast", nullptr},
        {"spoken", spoken},
        {"quote", meta_member(meta, "quote")},
    };
    for (const auto& agent : stored->wake) {
        if (author.is_agent() && agent == author.id) continue;
        auto payload = base;
        if (holds(stored->broadcast, agent)) payload["broadcast"] = *stored->broadcast_word;
        auto woken = co_await store.transact(wake_in, channel, author, agent, payload);
        if (!woken) co_return std::unexpected(std::move(woken).error());
    }
    co_return std::move(stored->message);
}

}  // namespace nubo::channels
