#pragma once
// How the prework step judges a quest's first run against the owner's before-big-work mode:
// whether planning is automatic for a prompt, what a run's output settled, and whether it ends
// the step.
#include <cstdint>
#include <string>
#include <string_view>

namespace nubo::runs {
struct AgentSession;
}

namespace nubo::quests {

// The last before-big-work line of the text is the always-show-a-plan one.
bool automatic_plan_policy(std::string_view text);
// The best-of prework text for that many attempts.
std::string best_of_prework_policy(std::uint16_t attempts);

enum class PreworkOutcome { plan, proceed_without_plan, other };
// A plan block wins; else a done report that says to proceed without a plan.
PreworkOutcome automatic_prework(std::string_view output);
// Outside planning and automatic prework, any report with a status ends the step.
bool report_finishes_prework(bool planning, bool automatic, std::string_view output);
// Whether the prework of the session plans automatically: from its markers, else from the prompt.
bool prework_automatic_policy(const runs::AgentSession& session, bool best_of, std::string_view prompt);

}  // namespace nubo::quests
