#pragma once
// An organisation's catalogue of skills: instruction files that reach every agent (scope "global")
// or the agents they are attached to. Names are unique across the installation; only a skill's
// creator may install over it, in its own organisation. A skill named "...-notes" is an agent's
// own notes and stays out of what others see through the agent.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::kit {

struct SkillEntry {
    Uuid id{};
    std::string name{};
    std::string description{};
    std::string body{};
    std::optional<std::string> source_url{};
    std::string scope{};
    bool enabled = true;
    Timestamp created_at{};

    static SkillEntry from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

bool notes_skill(std::string_view name);

// The organisation's skills the person may see, by name, disabled ones included: all of them when
// `sees_all`; else organisation-wide ones, their own, those attached to an agent they own, and
// those (but notes) attached to a public agent.
Result<std::vector<SkillEntry>> visible_skills_in(core::db::Session& s, const std::optional<Uuid>& person,
                                                  bool sees_all, const std::optional<Uuid>& org);
// Installs the skill, or replaces the creator's own skill of that name in the organisation and
// enables it again (its id stays). A name held by another creator or organisation fails with
// "skill name belongs to another owner".
struct NewSkill {
    std::string name;
    std::string description;
    std::string body;
    std::optional<std::string> source_url;
    std::string scope;
};
Result<SkillEntry> upsert_skill_in(core::db::Session& s, const NewSkill& skill, const std::optional<Uuid>& creator,
                                   const std::optional<Uuid>& org);
Result<bool> delete_skill_in(core::db::Session& s, const Uuid& skill, const std::optional<Uuid>& org);
// Attaches (or detaches) the skill; attaching links nothing unless both are in one organisation.
Result<void> attach_skill_in(core::db::Session& s, const Uuid& agent, const Uuid& skill, bool attach);
// What the agent gets: enabled skills organisation-wide in its organisation or attached to it.
Result<std::vector<SkillEntry>> skills_for_in(core::db::Session& s, const Uuid& agent);

// GitHub's web host: the setting WORLD_GITHUB_HOST, github.com by default.
std::string github_host();

// Where a skill file of a GitHub web address lives as raw text; other addresses trimmed. The hosts
// are the settings WORLD_GITHUB_HOST and WORLD_GITHUB_RAW_HOST, GitHub's public ones by default.
std::string raw_skill_url(std::string_view text);

struct SkillMarkdown {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::string body;
};
// The name and description of a skill file's front matter; the body is the whole text, or empty
// when the front matter is all there is.
SkillMarkdown parse_skill_markdown(std::string_view text);

// Downloads the skill file a link names (raw_skill_url) from the public internet, at most 200,000
// bytes ("the file is larger than 195 KB"), and reads it.
core::Task<Result<SkillMarkdown>> fetch_skill(std::string link);

}  // namespace nubo::kit
