#pragma once
// A person's standing approvals: the bodies of their enabled world rules of scope "allow", as
// many as fit the budget that a job or a prompt gives them.
#include "shared/src/rules/world_rule.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::approvals {

inline constexpr std::size_t kBudgetBytes = 48'000;

struct Approved {
    std::vector<std::string> approvals;  // in the order of the rules
    std::size_t left_out = 0;            // approvals that did not fit the budget
};

// Trimmed bodies in order; a body that would pass the budget is left out and counted, and a later,
// shorter one may still fit.
Approved from_rules(const std::vector<rules::WorldRule>& rules);
// The same budget over the job variable NUBO_APPROVED_ACTIONS, a JSON array of texts; any other
// text is an empty list.
Approved parse_env(std::string_view text);
// The auto-mode classifier's allow entry for one approved action.
std::string classifier_entry(std::string_view action);

}  // namespace nubo::approvals
