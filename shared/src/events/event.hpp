#pragma once
// The world's event log as the programs see it: events about to be appended, rows read back, and
// the wake-ups decoded from the log's database notifications.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class Reader;
}

namespace nubo::events {

using Json = nlohmann::json;

// An event about to be appended. The database assigns its seq, time and organisation.
struct NewEvent {
    std::string type;
    Json payload = Json::object();
    std::optional<Uuid> agent_id;
    std::optional<Uuid> session_id;
    std::optional<Uuid> run_id;
    std::optional<Uuid> task_id;
    std::optional<Uuid> actor_user_id;

    explicit NewEvent(std::string event_type) : type(std::move(event_type)) {}
    static NewEvent make(std::string_view event_type) { return NewEvent(std::string(event_type)); }
    // Replaces the whole payload (builder style: NewEvent::make("x").with_payload(...)).
    NewEvent with_payload(Json value) && {
        payload = std::move(value);
        return std::move(*this);
    }
};

// One row of the event log as read back.
struct WorldEvent {
    std::int64_t seq = 0;
    std::string type;
    std::optional<Uuid> agent_id;
    std::optional<Uuid> session_id;
    std::optional<Uuid> run_id;
    std::optional<Uuid> task_id;
    std::optional<Uuid> actor_user_id;
    Json payload;
    Timestamp created_at{};
    std::optional<Uuid> org_id;
    // Stored with the event for the server's own use; never part of the JSON form.
    std::optional<Json> quest_scope;

    // The payload's "channel_id" when it is a UUID string.
    std::optional<Uuid> channel_id() const;
    bool in_channel(const std::set<Uuid>& channels) const;
    // The payload's "owner_user_id" when it is a UUID string: the person the event belongs to.
    std::optional<Uuid> owner_user_id() const;
    // The payload marks the event quiet ("quiet": true).
    bool quiet() const;

    // The compact JSON form: ten members in a fixed order, ids as null when unset.
    std::string to_json() const;
    static Result<WorldEvent> from_json(std::string_view text);
    static WorldEvent read_json(core::json::Reader& r);
    // Reads a row by column name; org_id and quest_scope may be absent from the result.
    static Result<WorldEvent> from_row(const core::db::Row& row);
};

// A wake-up decoded from a world_events notification.
struct EventWake {
    std::int64_t seq = 0;
    std::optional<Uuid> org_id;
    bool session_answered = false;

    // Never fails: text that is not JSON gives the defaults.
    static EventWake from_payload(std::string_view text);
};

// Trimmed and lower-cased when it is a valid type: 1 to 64 bytes of a-z, 0-9, "." and "_",
// not starting with "." and without "..".
std::optional<std::string> normalize_event_type(std::string_view text);

// LIKE patterns for a list of type names: "run.*" and "run." match the family, anything else
// exactly; "%" is removed from every entry and blank entries are skipped.
std::vector<std::string> event_type_patterns(const std::vector<std::string>& names);

}  // namespace nubo::events
