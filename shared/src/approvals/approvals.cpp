#include "shared/src/approvals/approvals.hpp"

#include "core/text.hpp"

namespace nubo::approvals {

Approved from_rules(const std::vector<rules::WorldRule>& rules) {
    Approved out;
    std::size_t total = 0;
    for (const auto& rule : rules) {
        if (!rule.enabled || rule.scope != "allow") continue;
        auto body = core::text::trim(rule.body);
        if (body.empty()) continue;
        if (total + body.size() > kBudgetBytes) {
            ++out.left_out;
            continue;
        }
        total += body.size();
        out.approvals.emplace_back(body);
    }
    return out;
}

}  // namespace nubo::approvals
