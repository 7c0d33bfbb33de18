#include "shared/src/guests/guest_asides.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/seen/seen.hpp"
#include "shared/src/typing/typing.hpp"
#include "shared/src/voice/voice_note.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::guests {

namespace {

using core::db::Session;
using nlohmann::json;

constexpr std::size_t kMaxGuestChars = 8'000;
constexpr std::string_view kSkippedFyi = "skipped: guest FYI";

constexpr std::string_view kClaimGuests = R"sql(
    WITH picked AS (
        SELECT id FROM agent_inbox WHERE agent_id = $1 AND status = 'pending' AND guest
         ORDER BY id FOR UPDATE SKIP LOCKED)
    UPDATE agent_inbox i SET status = 'processing', attempts = i.attempts + 1
      FROM picked WHERE i.id = picked.id
    RETURNING i.id, i.kind, i.payload,
              (SELECT e.actor_user_id FROM world_events e WHERE e.seq = i.event_seq) AS actor)sql";
constexpr std::string_view kOwnerName = R"sql(
    SELECT COALESCE(NULLIF(u.name, ''), u.email) AS name
      FROM agent_profiles a JOIN users u ON u.id = a.owner_user_id WHERE a.id = $1)sql";

std::string text_of(const json& payload, const char* key) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return {};
    return std::string(core::text::trim(it->get_ref<const std::string&>()));
}

json value_or_null(const json& payload, const char* key) {
    auto it = payload.find(key);
    return it == payload.end() ? json() : *it;
}

// The guest's thread as the agent saw it: the newest 12 messages of the actor's thread, oldest
// first, without the message being answered and without what was said in asides.
Result<std::string> thread_transcript_in(Session& s, const Uuid& agent, const Uuid& actor, const std::string& guest,
                                         const std::string& answered) {
    static const std::string sql =
        "SELECT id, author_kind, body FROM (SELECT m.id, m.author_kind, m.body, m.created_at, s.role "
        "FROM agent_messages m LEFT JOIN agent_sessions s ON s.id = m.session_id "
        "WHERE m.agent_id = $1 AND " + thread_filter("$1", "$2") +
        " ORDER BY m.created_at DESC, m.id DESC LIMIT 12) page "
        "WHERE page.id::text <> $3 AND page.role IS DISTINCT FROM 'aside' ORDER BY page.created_at, page.id";
    std::string out;
    for (const auto& row : NUBO_TRY(s.query(sql, agent, actor, answered))) {
        if (!out.empty()) out += "\n";
        out += (row.get<std::string>("author_kind") == "user" ? guest : std::string("You")) + ": " +
               row.get<std::string>("body");
    }
    return out;
}

Result<std::vector<GuestItem>> claim_guest_items_in(Session& s, const Uuid& agent) {
    std::vector<GuestItem> items;
    for (const auto& row : NUBO_TRY(s.query(kClaimGuests, agent))) items.push_back(GuestItem::from_row(row));
    // The update gives its rows in no set order; the guests are answered in the order they wrote.
    std::ranges::sort(items, {}, &GuestItem::id);
    return items;
}

Result<std::string> owner_display_name_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kOwnerName, agent));
    if (!row) return std::string("your owner");
    auto name = row->get_opt<std::string>("name");
    return name && !name->empty() ? *name : std::string("your owner");
}

}  // namespace

core::Task<Result<bool>> start_guest_aside(const world::WorldStore& store, Uuid agent, std::string owner,
                                           GuestItem item) {
    const auto& p = item.payload;
    const bool subscribed = p.is_object() && p.contains("subscribed") && p["subscribed"] == true;
    if (subscribed || (item.kind != "channel.mention" && item.kind != "message")) co_return false;
    const json payload = p.is_object() ? p : json::object();

    auto guest = text_of(payload, "author");
    if (guest.empty()) guest = "Someone";
    auto guest_agent = core::parse_uuid(text_of(payload, "author_agent_id"));

    std::string place;
    json origin;
    if (item.kind == "channel.mention") {
        auto channel = text_of(payload, "channel");
        place = channel.empty() ? "in a channel" : "in " + channel;
        origin = {{"kind", "channel"},
                  {"channel_id", text_of(payload, "channel_id")},
                  {"message_id", value_or_null(payload, "message_id")},
                  {"reply_to", value_or_null(payload, "reply_to")}};
    } else if (guest_agent) {
        place = "as an agent, from another person's Nubo";
        origin = {{"kind", "agent"}};
    } else {
        place = "in your direct thread";
        origin = {{"kind", "thread"}, {"reply_to", value_or_null(payload, "reply_to")}};
    }
    const auto message = clip(text_of(payload, "body"), kMaxGuestChars);

    std::string transcript;
    const bool thread = origin["kind"] == "thread";
    if (thread && !text_of(payload, "thread").empty()) {
        transcript = text_of(payload, "thread");
    } else if (thread && item.actor) {
        auto read = co_await store.transact(thread_transcript_in, agent, *item.actor, guest,
                                            text_of(payload, "message_id"));
        if (!read) co_return std::unexpected(read.error());
        transcript = std::move(*read);
    } else {
        transcript = text_of(payload, "transcript");
    }

    const auto prompt = voice::with_note(guest_prompt(owner, guest, place, message, transcript), payload);
    json asked_by = {{"kind", "guest"},
                     {"guest", true},
                     {"name", guest},
                     {"user_id", item.actor ? json(core::to_string(*item.actor)) : json()},
                     {"agent_id", guest_agent ? json(core::to_string(*guest_agent)) : json()},
                     {"origin", origin},
                     {"place", place}};
    const auto typing_place = typing::aside_place(asked_by);
    const conversations::AsideChoice choice{};
    const std::optional<std::string> aside_prompt = prompt;
    auto run = co_await store.transact(conversations::start_aside_with_in, agent, aside_prompt, asked_by, message,
                                       choice);
    if (!run) co_return std::unexpected(run.error());

    // Signals to the guest; the aside stands whatever they do.
    auto who = co_await store.transact(agents::get_agent_in, agent);
    if (who && *who && typing_place) {
        const std::vector<typing::TypingPlace> places{*typing_place};
        (void)co_await store.transact(typing::set_typing_in, **who, places, true, std::optional<Uuid>(run->id),
                                      std::optional<Uuid>(run->session_id));
    }
    if (who && *who) {
        inbox::InboxItem seen_item;
        seen_item.id = item.id;
        seen_item.agent_id = agent;
        seen_item.kind = item.kind;
        seen_item.payload = payload;
        const std::vector<inbox::InboxItem> seen_items{seen_item};
        (void)co_await store.transact(seen::mark_seen_of_in, **who, seen_items);
    }
    co_return true;
}

core::Task<Result<std::int64_t>> dispatch_guest_inbox(const world::WorldStore& store, Uuid agent) {
    auto items = co_await store.transact(claim_guest_items_in, agent);
    if (!items) co_return std::unexpected(items.error());
    if (items->empty()) co_return std::int64_t{0};
    auto owner = co_await store.transact(owner_display_name_in, agent);
    if (!owner) co_return std::unexpected(owner.error());
    std::int64_t handed = 0;
    for (auto& item : *items) {
        const std::vector<std::int64_t> ids{item.id};
        auto started = co_await start_guest_aside(store, agent, *owner, item);
        std::string status = started ? "done" : "failed";
        std::optional<std::string> error;
        if (!started) error = started.error().outermost();
        else if (!*started) error = std::string(kSkippedFyi);
        else ++handed;
        auto closed = co_await store.transact(inbox::finish_inbox_in, ids, status, error);
        if (!closed) co_return std::unexpected(closed.error());
    }
    co_return handed;
}

}  // namespace nubo::guests
