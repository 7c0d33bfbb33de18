#pragma once
// A region of a person's town: one world_regions row.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Row;
}

namespace nubo::regions {

struct Region {
    Uuid id{};
    Uuid owner_user_id{};
    std::string name;
    std::string slug;
    std::string theme;
    std::int64_t seed = 0;
    std::string visibility;  // "private" or "public"
    std::string status;      // "active" or "archived"
    std::optional<Uuid> created_by_agent;
    nlohmann::json data;
    Timestamp created_at{};
    Timestamp updated_at{};
    std::optional<Uuid> org_id;  // none also when the query does not select it

    static Region from_row(const core::db::Row& row);
};

}  // namespace nubo::regions
