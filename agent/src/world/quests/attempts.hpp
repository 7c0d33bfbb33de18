#pragma once
// Best-of attempts as the judge of a quest sees them.
#include "agent/src/world/prompts/review.hpp"
#include "shared/src/runs/sessions.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::quests {

// The folder of attempt `n` of a quest working in `folder`: the folder itself for the first,
// "{folder}-{n}" from the second on.
std::string attempt_dir(std::string_view folder, std::int16_t n);
// The folders of attempts `first` to `last`, in order; none when first is after last.
std::vector<std::string> attempt_dirs(std::string_view folder, std::int16_t first, std::int16_t last);

// "." for the same folder, "../{name}" for a sibling of the base, else the folder as given.
std::string relative_dir(std::string_view base, std::string_view folder);

// The attempt's number (1 when it has none), its folder relative to `base` (a missing folder
// counts as empty), its back-end and model, and the report stored as its summary.
prompts::AttemptBrief attempt_brief(const runs::AgentSession& session, std::string_view base);

}  // namespace nubo::quests
