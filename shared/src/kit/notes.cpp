#include "shared/src/kit/notes.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

namespace nubo::kit {

namespace {

constexpr std::size_t kNotesChars = 6000;

constexpr std::string_view kOwnNotes = R"sql(
    SELECT s.id, s.name, s.description, s.body, s.source_url, s.scope, s.enabled, s.created_at
      FROM world_skills s
     WHERE s.name LIKE '%-notes' AND s.scope = 'agent' AND s.created_by IS NOT DISTINCT FROM $2
       AND EXISTS (SELECT 1 FROM agent_skills a WHERE a.skill_id = s.id AND a.agent_id = $1)
       AND NOT EXISTS (SELECT 1 FROM agent_skills a WHERE a.skill_id = s.id AND a.agent_id <> $1)
     ORDER BY s.created_at LIMIT 2)sql";

}  // namespace

Result<std::optional<SkillEntry>> own_notes_skill_in(core::db::Session& s, const Uuid& agent,
                                                     const std::optional<Uuid>& person) {
    auto rows = NUBO_TRY(s.query(kOwnNotes, agent, person));
    if (rows.empty()) return std::nullopt;
    if (rows.size() > 1)
        return fail(fmt::format("you have more than one notes skill ({}, {}); ask a person to remove one",
                                rows[0].get<std::string>("name"), rows[1].get<std::string>("name")));
    return SkillEntry::from_row(rows[0]);
}

std::string with_notes(std::string_view prompt, const std::optional<std::string>& notes) {
    if (!notes) return std::string(prompt);
    auto trimmed = core::text::trim(*notes);
    if (trimmed.empty()) return std::string(prompt);
    std::string kept(core::text::first_chars(trimmed, kNotesChars));
    if (kept.size() < trimmed.size()) kept += "\n[notes shortened]";
    return fmt::format("{}\n\nYour notes:\n{}", prompt, kept);
}

}  // namespace nubo::kit
