#include "agent/src/world/quests/before_big_work.hpp"

#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/report.hpp"
#include "agent/src/world/prompts/review.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

namespace nubo::quests {

bool automatic_plan_policy(std::string_view text) {
    auto lines = prompts::lines_of(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = *it;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > 16 && line.starts_with(prework::kModeLineStart)) return line == prework::kAlwaysShowPlanLine;
    }
    return false;
}

std::string best_of_prework_policy(std::uint16_t attempts) {
    return fmt::format(fmt::runtime(prework::kBestOfPrework), attempts);
}

PreworkOutcome automatic_prework(std::string_view output) {
    if (prompts::has_plan(output)) return PreworkOutcome::plan;
    auto report = prompts::parse_report(output);
    if (report && report->status == "done")
        return report->proceed_without_plan ? PreworkOutcome::proceed_without_plan : PreworkOutcome::other;
    return PreworkOutcome::other;
}

bool report_finishes_prework(bool planning, bool automatic, std::string_view output) {
    if (planning || automatic) return false;
    auto report = prompts::parse_report(output);
    return report && report->status;
}

bool prework_automatic_policy(const runs::AgentSession& session, bool best_of, std::string_view prompt) {
    if (!best_of) return single_prework_automatic(session.asked_by).value_or(automatic_plan_policy(prompt));
    const auto& marker = session.asked_by;
    if (!marker || !marker->is_object()) return false;
    auto mode = marker->find("before_big_work");
    if (mode == marker->end() || *mode != "always_show_plan") return false;
    auto approved = marker->find("best_of_plan_approved");
    return approved == marker->end() || *approved != true;
}

}  // namespace nubo::quests
