#include "shared/src/todos/todo.hpp"

#include "core/db/row.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace nubo::todos {

Todo Todo::from_row(const core::db::Row& row) {
    Todo t;
    t.id = row.get<Uuid>("id");
    t.owner_user_id = row.get<Uuid>("owner_user_id");
    t.text = row.get<std::string>("text");
    t.priority = row.get<std::int16_t>("priority");
    t.position = row.get_opt<double>("position");
    t.added_by_agent = row.get_opt<Uuid>("added_by_agent");
    t.added_by_user = row.get_opt<Uuid>("added_by_user");
    t.source = row.get_opt<nlohmann::json>("source");
    t.due_at = row.get_opt<Timestamp>("due_at");
    t.nudge_at = row.get_opt<Timestamp>("nudge_at");
    t.nudge_count = row.get<std::int32_t>("nudge_count");
    t.repeat_nudge = row.get<bool>("repeat_nudge");
    t.last_nudged_at = row.get_opt<Timestamp>("last_nudged_at");
    t.status = row.get<std::string>("status");
    t.done_at = row.get_opt<Timestamp>("done_at");
    t.started_at = row.get_opt<Timestamp>("started_at");
    t.added_at = row.get<Timestamp>("added_at");
    t.updated_at = row.get<Timestamp>("updated_at");
    if (row.has("proposals")) t.proposals = row.get<nlohmann::json>("proposals");
    t.decision = row.get_if_selected<nlohmann::json>("decision");
    return t;
}

std::string Todo::age(Timestamp now) const { return age_label(now - added_at); }

std::string Todo::short_id() const { return core::to_string(id).substr(0, 8); }

std::string age_label(std::chrono::microseconds span) {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(span).count();
    if (secs >= 86'400) return std::to_string(secs / 86'400) + "d";
    if (secs >= 3'600) return std::to_string(secs / 3'600) + "h";
    return std::to_string(std::max<std::int64_t>(secs / 60, 0)) + "m";
}

std::optional<std::int16_t> priority_from(const std::optional<nlohmann::json>& value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        // Unsigned and signed readings alike: a huge whole number is still "low".
        if (value->is_number_unsigned()) return static_cast<std::int16_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 3));
        return static_cast<std::int16_t>(std::clamp<std::int64_t>(value->get<std::int64_t>(), 0, 3));
    }
    if (!value->is_string()) return std::nullopt;
    auto word = core::text::lower_ascii(core::text::trim(value->get_ref<const std::string&>()));
    constexpr const char* kWords[] = {"urgent", "high", "normal", "low"};
    for (std::int16_t i = 0; i < 4; ++i)
        if (word == kWords[i]) return i;
    return std::nullopt;
}

}  // namespace nubo::todos
