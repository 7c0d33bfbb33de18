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

// Who writes a report: an agent or a person, never both.
struct ReportAuthor {
    enum class Kind { agent, person };
    Kind kind = Kind::person;
    Uuid id{};

    static ReportAuthor agent(const Uuid& id) { return {Kind::agent, id}; }
    static ReportAuthor person(const Uuid& id) { return {Kind::person, id}; }
    std::optional<Uuid> agent_id() const { return kind == Kind::agent ? std::optional(id) : std::nullopt; }
    std::optional<Uuid> user_id() const { return kind == Kind::person ? std::optional(id) : std::nullopt; }
};

// A report about to be written.
struct NewReport {
    Uuid owner_user_id{};
    ReportAuthor author{};
    std::string title{};
    std::string body{};
    std::vector<std::string> tags{};
    std::optional<std::string> folder{};
    std::optional<std::string> visibility{};
    std::optional<Uuid> task_id{};
    bool pinned = false;
};

}  // namespace nubo::reports
