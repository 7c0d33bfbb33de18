#pragma once
// A person's bell: the items that triggers raise from events, read with their events and counts,
// and cleared. The read and the clear are WorldStore methods (store.hpp).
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
}

namespace nubo::world {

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

}  // namespace nubo::world
