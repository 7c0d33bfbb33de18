#pragma once
// A to-do on one person's own list: one world_todos row.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Row;
}

namespace nubo::todos {

struct Todo {
    Uuid id{};
    Uuid owner_user_id{};
    std::string text;
    std::int16_t priority = 2;  // 0 urgent, 1 high, 2 normal, 3 low
    std::optional<double> position;
    std::optional<Uuid> added_by_agent;
    std::optional<Uuid> added_by_user;
    std::optional<nlohmann::json> source;  // where it came from, as the adder described it
    std::optional<Timestamp> due_at;
    std::optional<Timestamp> nudge_at;
    std::int32_t nudge_count = 0;
    bool repeat_nudge = true;
    std::optional<Timestamp> last_nudged_at;
    std::string status;  // "open", "done" or "dismissed"
    std::optional<Timestamp> done_at;
    std::optional<Timestamp> started_at;
    Timestamp added_at{};
    Timestamp updated_at{};
    nlohmann::json proposals;  // JSON null when the query did not select them
    std::optional<nlohmann::json> decision;

    static Todo from_row(const core::db::Row& row);

    // How long ago it was added, as age_label writes it.
    std::string age(Timestamp now) const;
    // The first eight hex digits of its id, by which people and agents name it.
    std::string short_id() const;
};

// "3d", "5h", "12m": whole days from a day on, whole hours from an hour on, else whole minutes
// (never below 0).
std::string age_label(std::chrono::microseconds span);

// A priority as people and agents give it: a whole number (negative ones count as 0, larger
// ones as 3) or "urgent", "high", "normal" or "low" in any letter case; none for anything else.
std::optional<std::int16_t> priority_from(const std::optional<nlohmann::json>& value);

}  // namespace nubo::todos
