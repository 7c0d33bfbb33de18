#include "shared/src/practice/attempt.hpp"

#include "core/db/row.hpp"
#include "shared/src/links/links.hpp"

#include <fmt/format.h>

namespace nubo::practice {

using nlohmann::json;

namespace {

constexpr std::size_t kHistoryText = 200;

std::optional<std::string> text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<Check> Check::of(const std::optional<json>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto right = text_member(*value, "right");
    auto fix = text_member(*value, "fix");
    auto next = text_member(*value, "next");
    if (!right || !fix || !next) return std::nullopt;
    Check check{*right, *fix, *next, std::nullopt};
    if (auto score = value->find("score"); score != value->end() && !score->is_null()) {
        if (!score->is_number()) return std::nullopt;
        check.score = score->get<double>();
    }
    return check;
}

Attempt Attempt::from_row(const core::db::Row& row) {
    Attempt a;
    a.id = row.get<Uuid>("id");
    a.report_id = row.get<Uuid>("report_id");
    a.user_id = row.get<Uuid>("user_id");
    a.subject = row.get<std::string>("subject");
    a.coach_agent_id = row.get_opt<Uuid>("coach_agent_id");
    a.n = row.get<std::int32_t>("n");
    a.image_upload_id = row.get_opt<Uuid>("image_upload_id");
    a.note = row.get_opt<std::string>("note");
    a.status = row.get<std::string>("status");
    a.check = row.get_opt<json>("check");
    a.coach_message_id = row.get_opt<Uuid>("coach_message_id");
    a.created_at = row.get<Timestamp>("created_at");
    a.checked_at = row.get_opt<Timestamp>("checked_at");
    a.stroke_count = row.get<std::int32_t>("stroke_count");
    a.grade_status = row.get_if_selected<std::string>("grade_status");
    a.grade_score = row.get_if_selected<std::int32_t>("grade_score");
    a.xp_awarded = row.get_if_selected<std::int32_t>("xp_awarded");
    a.strokes = row.get_if_selected<json>("strokes");
    return a;
}

std::string history_line(const Attempt& attempt) {
    auto check = Check::of(attempt.check);
    if (!check) return fmt::format("#{} {} ({} strokes)", attempt.n, attempt.status, attempt.stroke_count);
    std::string line = fmt::format("#{} checked", attempt.n);
    if (check->score) line += fmt::format(", score {}", *check->score);
    line += fmt::format(": right: {}; fix: {}; next: {}", links::excerpt(check->right, kHistoryText),
                        links::excerpt(check->fix, kHistoryText), links::excerpt(check->next, kHistoryText));
    return line;
}

}  // namespace nubo::practice
