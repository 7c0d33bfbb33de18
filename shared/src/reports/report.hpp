#pragma once
// A report: a written page ("doc") or a workspace board ("canvas"), one world_reports row.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
}

namespace nubo::reports {

struct Report {
    Uuid id{};
    Uuid owner_user_id{};
    std::optional<Uuid> author_agent_id;
    std::optional<Uuid> author_user_id;
    std::string title;
    std::string slug;
    std::string body;
    std::vector<std::string> tags;
    std::string folder;  // empty for none; nested folders separated by "/"
    bool pinned = false;
    std::string visibility;  // "private" or "public"
    std::vector<Uuid> links;
    std::int32_t revision = 1;
    std::optional<Uuid> task_id;
    Timestamp created_at{};
    Timestamp updated_at{};
    // The columns from here on came later: a query that does not select one reads it as empty.
    std::optional<Uuid> org_id;
    std::string kind;  // "doc" or "canvas"
    std::optional<nlohmann::json> canvas;
    std::optional<nlohmann::json> practice;  // the practice settings of a practice workspace
    std::optional<Uuid> challenge_id;
    std::optional<Uuid> channel_id;
    std::string format;  // "markdown" or "html"
    std::optional<std::string> share_token;  // never sent out inside a Report

    static Report from_row(const core::db::Row& row);
};

}  // namespace nubo::reports
