#pragma once
// Best-of attempts as the judge of a quest sees them.
#include "agent/src/world/prompts/review.hpp"
#include "shared/src/runs/sessions.hpp"

#include <string>
#include <string_view>

namespace nubo::quests {

// "." for the same folder, "../{name}" for a sibling of the base, else the folder as given.
std::string relative_dir(std::string_view base, std::string_view folder);

// The attempt's number (1 when it has none), its folder relative to `base` (a missing folder
// counts as empty), its back-end and model, and the report stored as its summary.
prompts::AttemptBrief attempt_brief(const runs::AgentSession& session, std::string_view base);

}  // namespace nubo::quests
