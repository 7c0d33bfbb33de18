#pragma once
// An agent's notes: the one "...-notes" skill of scope "agent" that its person made for it and
// that no other agent shares, read before every job and carried into fresh conversations.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/kit/skills.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::kit {

// None without one; two of them fail with the sentence that names both.
Result<std::optional<SkillEntry>> own_notes_skill_in(core::db::Session& s, const Uuid& agent,
                                                     const std::optional<Uuid>& person);

// The prompt, then "Your notes:" and the trimmed notes (at most 6,000 characters, marked when
// cut); the prompt unchanged without notes.
std::string with_notes(std::string_view prompt, const std::optional<std::string>& notes);

}  // namespace nubo::kit
