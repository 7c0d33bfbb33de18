#include "shared/src/kit/notes.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/quests/fork_memory.hpp"
#include "shared/src/starter_team/notes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::kit {

namespace {

using core::db::Session;

constexpr std::string_view kTwoNotes = "you have more than one notes skill ({}, {}); ask a person to remove one";
constexpr std::string_view kTooLong = "notes are {} bytes; keep them under {}";
constexpr std::string_view kWrongName =
    "start with frontmatter whose name is {}: ---\\nname: {}\\ndescription: ...\\n---";
constexpr std::string_view kNoDescription = "add a description to the frontmatter";
constexpr std::string_view kNoNotes = "add your notes below the frontmatter";
constexpr std::string_view kChangedHands = "your notes skill changed hands; try again";
constexpr std::string_view kNotYours = "a skill named {} already exists and is not yours to edit";
constexpr std::string_view kFull = "{}'s notes are full, so nothing was saved; tidy them first";
constexpr std::string_view kRememberedHeading = "## Remembered from quick chats";
constexpr std::size_t kPromptNotesChars = 6000;

constexpr std::string_view kColumns = "s.id, s.name, s.description, s.body, s.source_url, s.scope, s.enabled, s.created_at";

const std::string kFind = fmt::format("SELECT {} FROM world_skills s WHERE {} ORDER BY s.created_at LIMIT 2",
                                      kColumns, kOwnNotes);
const std::string kUpdate = fmt::format(
    "UPDATE world_skills s SET description = $4, body = $5, enabled = TRUE, updated_at = NOW()"
    " WHERE s.id = $3 AND {} RETURNING {}",
    kOwnNotes, kColumns);
const std::string kCreate = fmt::format(
    "INSERT INTO world_skills AS s (name, description, body, scope, created_by, org_id)"
    " VALUES ($1, $2, $3, 'agent', $4, (SELECT org_id FROM agent_profiles WHERE id = $5))"
    " ON CONFLICT (name) DO NOTHING RETURNING {}",
    kColumns);
constexpr std::string_view kAttach = "INSERT INTO agent_skills (agent_id, skill_id) VALUES ($1, $2)";
constexpr std::string_view kLeftBehind = R"sql(
    SELECT s.id FROM world_skills s
     WHERE s.name = $1 AND s.scope = 'agent' AND s.created_by = $2
       AND NOT EXISTS (SELECT 1 FROM agent_skills a WHERE a.skill_id = s.id))sql";
constexpr std::string_view kAttachAgain =
    "INSERT INTO agent_skills (agent_id, skill_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";

Result<SkillEntry> create_notes(Session& s, const Uuid& agent, const std::optional<Uuid>& person, std::string_view name,
                                std::string_view description, std::string_view text) {
    auto row = NUBO_TRY(s.query_opt(kCreate, name, description, text, person, agent));
    if (!row) return fail(Error::refusal(fmt::format(fmt::runtime(kNotYours), name)));
    auto skill = SkillEntry::from_row(*row);
    NUBO_TRY(s.exec(kAttach, agent, skill.id));
    return skill;
}

}  // namespace

Result<std::optional<SkillEntry>> own_notes_skill_in(Session& s, const Uuid& agent, const std::optional<Uuid>& person) {
    auto rows = NUBO_TRY(s.query(kFind, agent, person));
    if (rows.size() > 1)
        return fail(Error::refusal(fmt::format(fmt::runtime(kTwoNotes), rows[0].get<std::string>("name"),
                                               rows[1].get<std::string>("name"))));
    if (rows.empty()) return std::optional<SkillEntry>{};
    return std::optional(SkillEntry::from_row(rows[0]));
}

Result<std::string> check_notes(std::string_view name, std::string_view text) {
    if (text.size() > kMostNotesBytes)
        return fail(Error::refusal(fmt::format(fmt::runtime(kTooLong), text.size(), kMostNotesBytes)));
    auto parsed = parse_skill_markdown(text);
    if (!parsed.name || *parsed.name != name) return fail(Error::refusal(fmt::format(fmt::runtime(kWrongName), name, name)));
    if (!parsed.description) return fail(Error::refusal(std::string(kNoDescription)));
    if (parsed.body.empty()) return fail(Error::refusal(std::string(kNoNotes)));
    return std::move(*parsed.description);
}

Result<SkillEntry> save_own_notes_in(Session& s, const Uuid& agent, const std::optional<Uuid>& person,
                                     const std::optional<Uuid>& existing, std::string_view name,
                                     std::string_view description, std::string_view text) {
    if (!existing) return create_notes(s, agent, person, name, description, text);
    auto row = NUBO_TRY(s.query_opt(kUpdate, agent, person, *existing, description, text));
    if (!row) return fail(Error::refusal(std::string(kChangedHands)));
    return SkillEntry::from_row(*row);
}

Result<void> remember_line_in(Session& s, const agents::WorldAgent& agent, const std::optional<Uuid>& person,
                              std::string_view line) {
    auto item = fmt::format("- {}", line);
    auto notes = NUBO_TRY(own_notes_skill_in(s, agent.id, person));
    std::string name, text;
    if (notes) {
        name = notes->name;
        text = quests::with_memory(notes->body, item);
    } else {
        name = fmt::format("{}-notes", agent.slug);
        text = fmt::format("---\nname: {}\ndescription: {}\n---\n# {}'s notes\n\n{}\n{}\n", name,
                           starter_team::notes_description(agent.name), agent.name, kRememberedHeading, item);
    }
    if (text.size() > kMostNotesBytes) return fail(Error::refusal(fmt::format(fmt::runtime(kFull), agent.name)));
    auto description = NUBO_TRY(check_notes(name, text));
    std::optional<Uuid> existing;
    if (notes) existing = notes->id;
    auto saved = NUBO_TRY(save_own_notes_in(s, agent.id, person, existing, name, description, text));
    // Announced with the save, so a failed announcement never reports saved notes as lost.
    auto event = events::NewEvent::make("skill.updated").with_payload({
        {"skill", saved.name},
        {"skill_id", core::to_string(saved.id)},
        {"created", !notes},
        {"bytes", text.size()},
        {"quiet", true},
    });
    event.agent_id = agent.id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<bool> give_notes_in(Session& s, const agents::WorldAgent& agent, const Uuid& person, std::string_view role,
                           std::string_view job) {
    std::optional<Uuid> who = person;
    if (NUBO_TRY(own_notes_skill_in(s, agent.id, who))) return false;
    auto first = starter_team::notes(agent.name, agent.slug, role, job);
    if (auto left = NUBO_TRY(s.query_opt(kLeftBehind, first.skill_name, person))) {
        NUBO_TRY(s.exec(kAttachAgain, agent.id, left->get<Uuid>("id")));
        return true;
    }
    auto description = NUBO_TRY(check_notes(first.skill_name, first.text));
    NUBO_TRY(create_notes(s, agent.id, who, first.skill_name, description, first.text));
    return true;
}

std::string with_notes(std::string_view prompt, const std::optional<std::string>& notes) {
    auto text = notes ? core::text::trim(*notes) : std::string_view{};
    if (text.empty()) return std::string(prompt);
    auto kept = core::text::first_chars(text, kPromptNotesChars);
    std::string shown(kept);
    if (kept.size() < text.size()) shown += "\n[notes shortened]";
    return fmt::format("{}\n\nYour notes:\n{}", prompt, shown);
}

}  // namespace nubo::kit
