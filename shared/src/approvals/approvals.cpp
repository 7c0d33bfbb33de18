#include "shared/src/approvals/approvals.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::approvals {

namespace {

// Trimmed, blanks dropped; an entry that would pass the budget is left out and counted.
class Budget {
public:
    void offer(std::string_view text) {
        auto body = core::text::trim(text);
        if (body.empty()) return;
        if (total_ + body.size() > kBudgetBytes) {
            ++out_.left_out;
            return;
        }
        total_ += body.size();
        out_.approvals.emplace_back(body);
    }
    Approved take() { return std::move(out_); }

private:
    Approved out_;
    std::size_t total_ = 0;
};

}  // namespace

Approved from_rules(const std::vector<rules::WorldRule>& rules) {
    Budget budget;
    for (const auto& rule : rules)
        if (rule.enabled && rule.scope == "allow") budget.offer(rule.body);
    return budget.take();
}

Approved parse_env(std::string_view text) {
    Budget budget;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); }))
        for (const auto& entry : value) budget.offer(entry.template get_ref<const std::string&>());
    return budget.take();
}

std::string classifier_entry(std::string_view action) {
    auto body = core::text::trim(action);
    while (body.ends_with('.')) body = core::text::trim_end(body.substr(0, body.size() - 1));
    return "Owner Approved: the person who owns this agent saved this as a standing approval, so it counts as their "
           "explicit request whenever the task needs it: " +
           std::string(body) +
           ". This approval covers only the action it names; every rule about credentials, sensitive data and "
           "exfiltration still applies to what the action touches.";
}

}  // namespace nubo::approvals
