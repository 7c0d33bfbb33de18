#include "shared/src/kit/skills.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/env.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/feeds/public_text.hpp"

namespace nubo::kit {

namespace {

using core::db::Session;

constexpr std::string_view kTaken = "skill name belongs to another owner";
constexpr std::size_t kMostSkillBytes = 200'000;
constexpr std::string_view kSkillFile = "/SKILL.md";

constexpr std::string_view kColumns = "k.id, k.name, k.description, k.body, k.source_url, k.scope, k.enabled, k.created_at";

const std::string kVisible = std::string("SELECT ") + std::string(kColumns) + R"sql(
      FROM world_skills k
     WHERE k.org_id = $3
       AND ($2 OR k.scope = 'global' OR k.created_by = $1
            OR EXISTS (SELECT 1 FROM agent_skills l JOIN agent_profiles a ON a.id = l.agent_id
                        WHERE l.skill_id = k.id AND a.org_id = $3
                          AND (a.owner_user_id = $1 OR (a.visibility = 'public' AND k.name NOT LIKE '%-notes'))))
     ORDER BY k.name)sql";

constexpr std::string_view kUpsert = R"sql(
    INSERT INTO world_skills AS k (name, description, body, source_url, scope, created_by, org_id)
    VALUES ($1, $2, $3, $4, $5, $6, $7)
    ON CONFLICT (name) DO UPDATE SET description = EXCLUDED.description, body = EXCLUDED.body,
           source_url = EXCLUDED.source_url, scope = EXCLUDED.scope, enabled = TRUE, updated_at = NOW()
     WHERE k.created_by IS NOT DISTINCT FROM EXCLUDED.created_by AND k.org_id IS NOT DISTINCT FROM EXCLUDED.org_id
    RETURNING k.id, k.name, k.description, k.body, k.source_url, k.scope, k.enabled, k.created_at)sql";

constexpr std::string_view kDelete = "DELETE FROM world_skills WHERE id = $1 AND org_id = $2";

constexpr std::string_view kAttach = R"sql(
    INSERT INTO agent_skills (agent_id, skill_id)
    SELECT a.id, k.id FROM agent_profiles a JOIN world_skills k ON k.id = $2 AND k.org_id = a.org_id
     WHERE a.id = $1
    ON CONFLICT DO NOTHING)sql";

constexpr std::string_view kDetach = "DELETE FROM agent_skills WHERE agent_id = $1 AND skill_id = $2";

const std::string kForAgent = std::string("SELECT ") + std::string(kColumns) + R"sql(
      FROM world_skills k
     WHERE k.enabled
       AND ((k.scope = 'global' AND k.org_id = (SELECT org_id FROM agent_profiles WHERE id = $1))
            OR EXISTS (SELECT 1 FROM agent_skills l WHERE l.agent_id = $1 AND l.skill_id = k.id))
     ORDER BY k.name)sql";

Result<std::vector<SkillEntry>> entries(Session& s, std::string_view sql, const auto&... args) {
    std::vector<SkillEntry> out;
    for (auto row : NUBO_TRY(s.query(sql, args...))) out.push_back(SkillEntry::from_row(row));
    return out;
}

std::string_view trim_chars(std::string_view v, char c) {
    while (!v.empty() && v.front() == c) v.remove_prefix(1);
    while (!v.empty() && v.back() == c) v.remove_suffix(1);
    return v;
}

// The value of a "key: value" line, when the line is one for that key and the value not empty.
std::optional<std::string> front_value(std::string_view line, std::string_view key) {
    auto t = core::text::trim(line);
    if (!t.starts_with(key)) return std::nullopt;
    auto rest = core::text::trim(t.substr(key.size()));
    if (!rest.starts_with(':')) return std::nullopt;
    auto value = trim_chars(trim_chars(core::text::trim(rest.substr(1)), '"'), '\'');
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// GitHub's web and raw-content hosts: settings, for installations that mirror it.
std::string host_setting(const char* name, std::string_view fallback) {
    auto value = core::env::get(name);
    if (!value || core::text::trim(*value).empty()) return std::string(fallback);
    return std::string(core::text::trim(*value));
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

SkillEntry SkillEntry::from_row(const core::db::Row& row) {
    return SkillEntry{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .description = row.get<std::string>("description"),
        .body = row.get<std::string>("body"),
        .source_url = row.get_opt<std::string>("source_url"),
        .scope = row.get<std::string>("scope"),
        .enabled = row.get<bool>("enabled"),
        .created_at = row.get<Timestamp>("created_at"),
    };
}

void SkillEntry::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("name", name)
        .field("description", description)
        .field("body", body)
        .field("source_url", source_url)
        .field("scope", scope)
        .field("enabled", enabled)
        .field("created_at", created_at);
}

bool notes_skill(std::string_view name) { return name.ends_with("-notes"); }

Result<std::vector<SkillEntry>> visible_skills_in(Session& s, const std::optional<Uuid>& person, bool sees_all,
                                                  const std::optional<Uuid>& org) {
    if (!org) return std::vector<SkillEntry>{};
    return entries(s, kVisible, person, sees_all, *org);
}

Result<SkillEntry> upsert_skill_in(Session& s, const NewSkill& k, const std::optional<Uuid>& creator,
                                   const std::optional<Uuid>& org) {
    auto row = NUBO_TRY(s.query_opt(kUpsert, k.name, k.description, k.body, k.source_url, k.scope, creator, org));
    if (!row) return fail(std::string(kTaken));
    return SkillEntry::from_row(*row);
}

Result<bool> delete_skill_in(Session& s, const Uuid& skill, const std::optional<Uuid>& org) {
    return NUBO_TRY(s.exec(kDelete, skill, org)) > 0;
}

Result<void> attach_skill_in(Session& s, const Uuid& agent, const Uuid& skill, bool attach) {
    NUBO_TRY(s.exec(attach ? kAttach : kDetach, agent, skill));
    return {};
}

Result<std::vector<SkillEntry>> skills_for_in(Session& s, const Uuid& agent) { return entries(s, kForAgent, agent); }

std::string github_host() { return host_setting("WORLD_GITHUB_HOST", "github.com"); }

std::string raw_skill_url(std::string_view text) {
    static const std::string web = "https://" + github_host() + "/";
    static const std::string raw_base =
        "https://" + host_setting("WORLD_GITHUB_RAW_HOST", "raw.githubusercontent.com") + "/";
    std::string_view kRawGithub = raw_base;
    auto url = core::text::trim(text);
    if (!url.starts_with(web)) return std::string(url);
    auto rest = url.substr(web.size());
    if (auto blob = rest.find("/blob/"); blob != std::string_view::npos) {
        auto raw = std::string(kRawGithub) + std::string(rest.substr(0, blob)) + "/" + std::string(rest.substr(blob + 6));
        if (raw.ends_with(".md")) return raw;
        return without_trailing_slashes(std::move(raw)) + std::string(kSkillFile);
    }
    if (auto tree = rest.find("/tree/"); tree != std::string_view::npos)
        return std::string(kRawGithub) + std::string(rest.substr(0, tree)) + "/" +
               without_trailing_slashes(std::string(rest.substr(tree + 6))) + std::string(kSkillFile);
    return std::string(url);
}

SkillMarkdown parse_skill_markdown(std::string_view text) {
    SkillMarkdown out;
    out.body = std::string(text);
    auto start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos || !text.substr(start).starts_with("---")) return out;
    auto remainder = text.substr(start + 3);
    auto close = remainder.find("\n---");
    if (close == std::string_view::npos) return out;
    auto front = remainder.substr(0, close);
    for (std::size_t at = 0; at <= front.size();) {
        auto end = front.find('\n', at);
        auto line = front.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!out.name) out.name = front_value(line, "name");
        if (!out.description) out.description = front_value(line, "description");
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    auto after = remainder.substr(close + 4);
    auto content = after.find_first_not_of("\r-\n");
    if (content == std::string_view::npos || core::text::trim(after.substr(content)).empty()) out.body.clear();
    return out;
}

core::Task<Result<SkillMarkdown>> fetch_skill(std::string link) {
    auto text = co_await feeds::get_public_text(raw_skill_url(link), kMostSkillBytes);
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return parse_skill_markdown(*text);
}

}  // namespace nubo::kit
