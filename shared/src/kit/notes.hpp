#pragma once
// An agent's notes: one skill of scope "agent" named "<handle>-notes", created by the person the
// notes belong to and attached to that agent alone, at most 8,192 bytes. The agent rewrites it,
// quick chats keep single lines in it, and prompts of fresh conversations carry it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/kit/skills.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::kit {

inline constexpr std::size_t kMostNotesBytes = 8192;

// The condition that makes a skill `s` the agent's ($1) own notes for the person ($2): named
// "...-notes", of scope "agent", created by the person (or by nobody, for no person), attached to
// the agent and to no other agent.
inline constexpr std::string_view kOwnNotes =
    "s.name LIKE '%-notes' AND s.scope = 'agent' AND s.created_by IS NOT DISTINCT FROM $2"
    " AND EXISTS (SELECT 1 FROM agent_skills a WHERE a.skill_id = s.id AND a.agent_id = $1)"
    " AND NOT EXISTS (SELECT 1 FROM agent_skills a WHERE a.skill_id = s.id AND a.agent_id <> $1)";

// None when the agent has no notes of the person's; two are an error.
Result<std::optional<SkillEntry>> own_notes_skill_in(core::db::Session& s, const Uuid& agent,
                                                     const std::optional<Uuid>& person);
// The description of a notes file fit to be saved under that name, or why it is not.
Result<std::string> check_notes(std::string_view name, std::string_view text);
// Saves checked notes: updates the existing skill when it is still the agent's own, else creates
// the skill and attaches it (run it in a transaction).
Result<SkillEntry> save_own_notes_in(core::db::Session& s, const Uuid& agent, const std::optional<Uuid>& person,
                                     const std::optional<Uuid>& existing, std::string_view name,
                                     std::string_view description, std::string_view text);
// Adds the line to the agent's notes (made when it has none) and announces skill.updated, quietly,
// in the same transaction.
Result<void> remember_line_in(core::db::Session& s, const agents::WorldAgent& agent,
                              const std::optional<Uuid>& person, std::string_view line);
// Gives a starter-team agent its first notes, or its old ones back when the person left a notes
// skill of that handle attached to no agent; false when it had notes already.
Result<bool> give_notes_in(core::db::Session& s, const agents::WorldAgent& agent, const Uuid& person,
                           std::string_view role, std::string_view job);
// The prompt followed by the notes (their first 6,000 characters); the prompt alone without notes.
std::string with_notes(std::string_view prompt, const std::optional<std::string>& notes);

}  // namespace nubo::kit
