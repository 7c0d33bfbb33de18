#pragma once
// A thing that lives in the world (a list, a timer, a building, a critter, a portal, ...): one
// world_items row.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Row;
}

namespace nubo::items {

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
};

}  // namespace nubo::items
