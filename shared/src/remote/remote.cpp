#include "shared/src/remote/remote.hpp"

#include <fmt/format.h>

namespace nubo::remote {

std::optional<std::string> spend_refusal(std::string_view agent_name, const std::optional<std::string>& paused_reason,
                                         std::optional<double> daily_budget_usd, double spent_today_usd) {
    if (paused_reason)
        return fmt::format("{} is paused ({}). Its owner has to resume it in Nubo first.", agent_name, *paused_reason);
    if (daily_budget_usd && spent_today_usd >= *daily_budget_usd)
        return fmt::format("{} has used its daily budget of ${:.2f}. It resumes tomorrow (UTC) or when its owner "
                           "raises the budget.",
                           agent_name, *daily_budget_usd);
    return std::nullopt;
}

}  // namespace nubo::remote
