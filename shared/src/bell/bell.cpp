#include "shared/src/bell/bell.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"

namespace nubo::bell {

using events::WorldEvent;

using core::db::Session;

namespace {

constexpr std::string_view kOpenItems = R"sql(
    SELECT id, event_seq AS seq, kind, agent_id, created_at, cleared_at FROM world_notifications
     WHERE user_id = $1 AND org_id = $2 AND cleared_at IS NULL
     ORDER BY id DESC LIMIT $3)sql";

constexpr std::string_view kClearedItems = R"sql(
    SELECT id, event_seq AS seq, kind, agent_id, created_at, cleared_at FROM world_notifications
     WHERE user_id = $1 AND org_id = $2 AND cleared_at IS NOT NULL
     ORDER BY cleared_at DESC LIMIT $3)sql";

constexpr std::string_view kEventsOf = "SELECT * FROM world_events WHERE seq = ANY($1) ORDER BY seq";

constexpr std::string_view kOpenCounts = R"sql(
    SELECT agent_id, count(*) AS total, count(*) FILTER (WHERE kind IN ('message', 'ask')) AS asks
      FROM world_notifications
     WHERE user_id = $1 AND org_id = $2 AND cleared_at IS NULL
     GROUP BY agent_id)sql";

constexpr std::string_view kClear = R"sql(
    UPDATE world_notifications SET cleared_at = NOW()
     WHERE user_id = $1 AND org_id = $2 AND cleared_at IS NULL
       AND ($3::bigint[] IS NULL OR id = ANY($3)) AND ($4::bigint IS NULL OR event_seq <= $4))sql";

constexpr std::string_view kClearAgentMessages = R"sql(
    UPDATE world_notifications SET cleared_at = NOW()
     WHERE user_id = $1 AND agent_id = $2 AND kind = 'message' AND cleared_at IS NULL)sql";

template <class T, class F>
std::string json_array(const std::vector<T>& values, F&& write) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += write(values[i]);
    }
    out += ']';
    return out;
}

}  // namespace

BellItem BellItem::from_row(const core::db::Row& row) {
    return BellItem{
        .id = row.get<std::int64_t>("id"),
        .seq = row.get<std::int64_t>("seq"),
        .kind = row.get<std::string>("kind"),
        .agent_id = row.get_opt<Uuid>("agent_id"),
        .created_at = row.get<Timestamp>("created_at"),
        .cleared_at = row.get_opt<Timestamp>("cleared_at"),
    };
}

std::string BellItem::to_json() const {
    core::json::ObjectWriter w;
    w.integer("id", id).integer("seq", seq).string("kind", kind).uuid("agent_id", agent_id).timestamp("created_at",
                                                                                                      created_at);
    if (cleared_at) {
        w.timestamp("cleared_at", *cleared_at);
    } else {
        w.null("cleared_at");
    }
    return w.finish();
}

std::string Notifications::to_json() const {
    std::string agents = "{";
    for (const auto& [agent, count] : by_agent) {
        if (agents.size() > 1) agents += ',';
        core::json::append_quoted(agents, core::to_string(agent));
        agents += ':' + std::to_string(count);
    }
    agents += '}';
    core::json::ObjectWriter w;
    w.raw("items", json_array(items, [](const BellItem& i) { return i.to_json(); }))
        .raw("events", json_array(events, [](const WorldEvent& e) { return e.to_json(); }))
        .integer("unread", unread)
        .raw("unread_seqs", json_array(unread_seqs, [](std::int64_t s) { return std::to_string(s); }))
        .raw("by_agent", agents);
    return w.finish();
}

Result<Notifications> notifications_in(Session& s, const Uuid& user_id, const std::optional<Uuid>& org_id,
                                       std::int64_t limit, bool cleared) {
    // Without an organisation the nil id matches no item.
    const Uuid org = org_id.value_or(core::nil_uuid());
    Notifications bell;
    for (const auto& row : NUBO_TRY(s.query(cleared ? kClearedItems : kOpenItems, user_id, org, limit)))
        bell.items.push_back(BellItem::from_row(row));
    std::vector<std::int64_t> seqs;
    seqs.reserve(bell.items.size());
    for (const auto& item : bell.items) seqs.push_back(item.seq);
    for (const auto& row : NUBO_TRY(s.query(kEventsOf, seqs)))
        bell.events.push_back(NUBO_TRY(WorldEvent::from_row(row)));
    for (const auto& row : NUBO_TRY(s.query(kOpenCounts, user_id, org))) {
        bell.unread += row.get<std::int64_t>("total");
        auto agent = row.get_opt<Uuid>("agent_id");
        auto asks = row.get<std::int64_t>("asks");
        if (agent && asks > 0) bell.by_agent[*agent] = asks;
    }
    if (!cleared) bell.unread_seqs = std::move(seqs);
    return bell;
}

Result<std::int64_t> clear_notifications_in(Session& s, const Uuid& user_id, const std::optional<Uuid>& org_id,
                                            const BellClear& what) {
    const Uuid org = org_id.value_or(core::nil_uuid());
    auto changed = NUBO_TRY(s.exec(kClear, user_id, org, what.ids, what.up_to_seq));
    return static_cast<std::int64_t>(changed);
}

Result<void> clear_agent_messages_in(Session& s, const Uuid& user_id, const Uuid& agent_id) {
    NUBO_TRY(s.exec(kClearAgentMessages, user_id, agent_id));
    return {};
}

}  // namespace nubo::bell
