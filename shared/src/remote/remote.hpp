#pragma once
// Whether an agent may spend money now.
#include <optional>
#include <string>
#include <string_view>

namespace nubo::remote {

// The sentence that refuses spending for a paused agent, or one whose spend of today (UTC) has
// reached its daily budget in US dollars; none when it may spend.
std::optional<std::string> spend_refusal(std::string_view agent_name, const std::optional<std::string>& paused_reason,
                                         std::optional<double> daily_budget_usd, double spent_today_usd);

}  // namespace nubo::remote
