#pragma once
// One drawing handed in on a practice workspace (world_practice_attempts), and the coach's check
// of it.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
}

namespace nubo::practice {

// The coach's check: what is right, what to fix, what to try next, and an optional score.
struct Check {
    std::string right;
    std::string fix;
    std::string next;
    std::optional<double> score;  // 0 to 100, one decimal

    // The stored check, when it reads as one; a damaged one counts as no check.
    static std::optional<Check> of(const std::optional<nlohmann::json>& value);
};

struct Attempt {
    Uuid id{};
    Uuid report_id{};  // the workspace
    Uuid user_id{};
    std::string subject;
    std::optional<Uuid> coach_agent_id;
    std::int32_t n = 0;  // its number within the workspace, from 1
    std::optional<Uuid> image_upload_id;
    std::optional<std::string> note;
    std::string status;  // "waiting" or "checked"
    std::optional<nlohmann::json> check;
    std::optional<Uuid> coach_message_id;
    Timestamp created_at{};
    std::optional<Timestamp> checked_at;
    std::int32_t stroke_count = 0;
    std::optional<std::string> grade_status;
    std::optional<std::int32_t> grade_score;
    std::optional<std::int32_t> xp_awarded;
    std::optional<nlohmann::json> strokes;

    // The grade columns and strokes may be missing from the query.
    static Attempt from_row(const core::db::Row& row);
};

// The select list of an attempt over world_practice_attempts aliased `a`; callers append their
// strokes column (", NULL::jsonb AS strokes" to leave the drawing unloaded).
inline constexpr std::string_view kAttemptColumns =
    "a.id, a.report_id, a.user_id, a.subject, a.coach_agent_id, a.n, a.image_upload_id, a.note, a.status, "
    "a.\"check\", a.coach_message_id, a.created_at, a.checked_at, "
    "CASE WHEN jsonb_typeof(a.strokes->'strokes') = 'array' THEN jsonb_array_length(a.strokes->'strokes') "
    "ELSE 0 END AS stroke_count, "
    "(SELECT ca.status FROM challenge_attempts ca WHERE ca.id = a.id) AS grade_status, "
    "(SELECT ca.score FROM challenge_attempts ca WHERE ca.id = a.id) AS grade_score, "
    "(SELECT ca.xp_awarded FROM challenge_attempts ca WHERE ca.id = a.id) AS xp_awarded";

// One line about an earlier attempt for the coach: its status and stroke count, or its check.
std::string history_line(const Attempt& attempt);

}  // namespace nubo::practice
