#include "agent/src/world/runner_server/helpers.hpp"

#include "core/cron.hpp"
#include "core/text.hpp"
#include "shared/src/cron_util/cron_util.hpp"
#include "shared/src/schedules/schedules.hpp"

#include <array>

namespace nubo::runner_server {

namespace {

constexpr std::array<std::string_view, 6> kEfforts = {"low", "max", "high", "xhigh", "medium", "minimal"};
constexpr std::size_t kMaxOptionBytes = 80;

std::optional<std::string> option_text(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    auto text = core::text::trim(it->get_ref<const std::string&>());
    if (text.empty() || text.size() > kMaxOptionBytes || text.front() == '-') return std::nullopt;
    return std::string(text);
}

}  // namespace

std::string safe_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = core::text::next_code_point(text, i);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        out += keep ? static_cast<char>(c) : '-';
    }
    return out;
}

TurnOptions TurnOptions::from_value(const nlohmann::json& value) {
    TurnOptions out;
    if (!value.is_object()) return out;
    out.model = option_text(value, "model");
    if (auto effort = option_text(value, "effort"); effort) {
        for (auto known : kEfforts)
            if (*effort == known) out.effort = std::move(effort);
    }
    if (auto it = value.find("fast"); it != value.end() && it->is_boolean()) out.fast = it->get<bool>();
    return out;
}

NextFire next_fire(const schedules::AgentSchedule& schedule, Timestamp after) {
    if (!schedule.cron_expression) {
        if (schedule.run_at) return {.at = schedule.run_at};
        return {.never = true};
    }
    auto parsed = core::cron::Schedule::parse(cron_util::normalize(*schedule.cron_expression));
    if (!parsed) return {.never = true};
    return {.at = parsed->next_after(after)};
}

}  // namespace nubo::runner_server
