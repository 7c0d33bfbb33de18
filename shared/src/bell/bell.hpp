#pragma once
// A person's bell: the items that triggers raise from events, read with their events and counts,
// and cleared.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::bell {

// One world_notifications row as read.
struct BellItem {
    std::int64_t id = 0;
    std::int64_t seq = 0;  // the event it was raised from
    std::string kind;      // "ask", "message", "mention", "reminder", "quest", "alert", "share"
    std::optional<Uuid> agent_id;
    Timestamp created_at{};
    std::optional<Timestamp> cleared_at;

    static BellItem from_row(const core::db::Row& row);
    std::string to_json() const;
};

// A person's bell as answered to the apps and to the agent's control tool.
struct Notifications {
    std::vector<BellItem> items;
    std::vector<events::WorldEvent> events;  // of the listed items, ascending, each once
    std::int64_t unread = 0;         // all open items of the person in the organisation
    std::vector<std::int64_t> unread_seqs;
    std::map<Uuid, std::int64_t> by_agent;  // open 'message' and 'ask' items per agent

    std::string to_json() const;
};

// Which open items to clear: all of them, those with the listed ids, or those of events up to a
// sequence number.
struct BellClear {
    std::optional<std::vector<std::int64_t>> ids;
    std::optional<std::int64_t> up_to_seq;

    static BellClear all() { return {}; }
    static BellClear only(std::vector<std::int64_t> ids) { return {std::move(ids), std::nullopt}; }
    static BellClear up_to(std::int64_t seq) { return {std::nullopt, seq}; }
};

// The person's newest `limit` open items (or, with `cleared`, the latest cleared ones) in the
// organisation, with their events and the counts of open items. Without an organisation nothing
// is listed.
Result<Notifications> notifications_in(core::db::Session& s, const Uuid& user_id, const std::optional<Uuid>& org_id,
                                       std::int64_t limit, bool cleared);
// Clears the person's open items that `what` names; gives how many it cleared.
Result<std::int64_t> clear_notifications_in(core::db::Session& s, const Uuid& user_id,
                                            const std::optional<Uuid>& org_id, const BellClear& what);

// Clears the person's open "message" items of the agent, in every organisation.
Result<void> clear_agent_messages_in(core::db::Session& s, const Uuid& user_id, const Uuid& agent_id);

}  // namespace nubo::bell
