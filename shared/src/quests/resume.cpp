#include "shared/src/quests/resume.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

namespace nubo::quests {

std::optional<std::string> TaskResume::problem() const {
    if (const auto* run = std::get_if<ActiveRun>(&state))
        return fmt::format("it already has a {} run {} in session {}. Steer that session with message_session instead "
                           "of starting the quest again; if it is stuck, stop_run it first, then start the quest again",
                           run->kind, run->status == "queued" ? "queued and waiting to start" : "running",
                           core::to_string(run->session_id));
    if (const auto* plan = std::get_if<AwaitingPlan>(&state))
        return fmt::format("session {} has a plan that {}", core::to_string(plan->session_id),
                           "is waiting for the owner's approval on the plan card. If the owner already said to go "
                           "ahead, call approve_plan with this quest: that approves the plan and the session builds "
                           "it. To change the plan, send feedback with message_session instead");
    if (std::holds_alternative<Clarifying>(state))
        return fmt::format("this quest {}",
                           "is waiting for answers to its clarification card. Answer that card before resuming it");
    return std::nullopt;
}

std::string resume_prompt(std::string_view from, const std::optional<std::string>& note) {
    std::string extra;
    if (note) {
        auto trimmed = core::text::trim(*note);
        if (!trimmed.empty()) extra = fmt::format("\n\n{}", trimmed);
    }
    return fmt::format("[follow-up from {}]\nPick this quest back up in this same session and quest folder. Check "
                       "what is already done (diff, commits, branch, PR) before changing anything, and keep what "
                       "works.{}\n\nWhen it is finished, or you are blocked, end with the full report block as the "
                       "task prompt describes.",
                       from, extra);
}

std::string closing_note(std::string_view verb, std::string_view by, const std::optional<std::string>& reason) {
    if (reason) return fmt::format("Quest {} by {}: {}", verb, by, *reason);
    return fmt::format("Quest {} by {}", verb, by);
}

}  // namespace nubo::quests
