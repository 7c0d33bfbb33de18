#pragma once
// What a job's prompt learns of the files written for it: the skills block, once per session.
#include "shared/src/context/sent_context.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::remote_runner {

// followup, turn, task and quick jobs reach the world's tools; an aside only with world_tools.
bool exposes_world_tools(std::string_view kind, bool world_tools);

// The prompt with "[skills]" and one "- <path>" line per skill file (and, with a memory folder,
// where durable notes go) after a blank line, when the session has not had this block yet; the
// record remembers it. "/compact" stays as it is.
std::string prompt_with_skills(std::string prompt, const std::vector<std::filesystem::path>& skills,
                               const std::optional<std::filesystem::path>& memory, context::SentContext& sent);

}  // namespace nubo::remote_runner
