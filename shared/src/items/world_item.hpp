#pragma once
// A thing that lives in the world (a list, a timer, a building, a critter, a portal, ...): one
// world_items row, what new items are made of, and the one line that lists an item.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::items {

inline constexpr std::string_view kNoName = "items need a name";

struct WorldItem {
    Uuid id{};
    std::string kind;
    std::string name;
    std::optional<Uuid> owner_user_id;
    std::optional<Uuid> created_by_agent;
    nlohmann::json data;  // the kind's own content; a portal's target region is "to_region"
    std::string status;
    std::optional<Timestamp> fires_at;
    Timestamp created_at{};
    Timestamp updated_at{};
    std::optional<Uuid> org_id;
    std::optional<Uuid> region_id;
    std::optional<std::int64_t> done_count;  // only from listings that fold finished timers

    // org_id, region_id and done_count may be missing from the query; they then read as none.
    static WorldItem from_row(const core::db::Row& row);
    // The columns in table order, null for what is absent; done_count only when it has a value.
    void write_json(core::json::ObjectWriter& w) const;
};

// The name without white space at either end; kNoName when nothing is left.
Result<std::string> item_name(std::string_view name);

// The data of a new list: {"items": [{"text", "done": false}...]} of the entries that are not
// blank, trimmed, in the order given, and "note" when `extra` is an object with members.
nlohmann::json list_data(std::vector<std::string> entries, const std::optional<nlohmann::json>& extra);

// "- <kind> <name> (<first 8 of the id>)" and what the kind adds: a list's "<done>/<all> done", an
// npc's staffing agent, a timer's firing time of day and status.
std::string summary_line(const WorldItem& item);

}  // namespace nubo::items
