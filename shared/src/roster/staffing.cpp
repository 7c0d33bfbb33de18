#include "shared/src/roster/staffing.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <fmt/format.h>

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::string_view kNoStaff =
    "no agent of your person called {}; a character can only be staffed by one of their own agents";
constexpr std::string_view kGone = "that agent is gone";
constexpr std::string_view kNoCoach = "No agent of yours is called {}. {}";
constexpr std::string_view kCoachMustBeOwn = "The coach must be one of your own agents.";
constexpr std::string_view kNoFreeName = "no free name for {}";
constexpr int kLastSuffix = 49;

// The id is compared by its leading characters, not as a LIKE pattern, so "%" or "_" in a
// reference matches nothing more than itself.
constexpr std::string_view kStaff = R"sql(
    SELECT a.id FROM agent_profiles a
     WHERE a.owner_user_id = $1
       AND (left(a.id::text, length($2)) = lower($2) OR lower(a.slug) = lower($2) OR lower(a.name) = lower($2)
            OR EXISTS (SELECT 1 FROM agent_slug_aliases aa WHERE aa.agent_id = a.id AND lower(aa.slug) = lower($2)))
     ORDER BY (lower(a.slug) = lower($2)) DESC, (lower(a.name) = lower($2)) DESC, a.created_at
     LIMIT 1)sql";

constexpr std::string_view kCoach = R"sql(
    SELECT id FROM agent_profiles
     WHERE owner_user_id = $1 AND org_id = $2 AND archived_at IS NULL
       AND (id::text = $3 OR lower(slug) = $3 OR lower(name) = $3)
     ORDER BY (id::text = $3) DESC, (lower(slug) = $3) DESC LIMIT 1)sql";

constexpr std::string_view kOwnedCoach = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_profiles WHERE id = $1 AND owner_user_id = $2
                   AND org_id IS NOT DISTINCT FROM $3 AND archived_at IS NULL))sql";

constexpr std::string_view kSkillCreator = "SELECT scope, created_by FROM world_skills WHERE id = $1";
constexpr std::string_view kServerCreator = "SELECT scope, created_by FROM world_mcp_servers WHERE id = $1";
constexpr std::string_view kSkillNameTaken = "SELECT EXISTS (SELECT 1 FROM world_skills WHERE name = $1)";
constexpr std::string_view kServerNameTaken = "SELECT EXISTS (SELECT 1 FROM world_mcp_servers WHERE name = $1)";

std::string_view without_leading_ats(std::string_view text) {
    while (text.starts_with('@')) text.remove_prefix(1);
    return text;
}

}  // namespace

Result<agents::WorldAgent> staff_agent_in(Session& s, const Uuid& owner, std::string_view reference) {
    auto key = without_leading_ats(core::text::trim(reference));
    auto refused = [&] { return fail(Error::refusal(fmt::format(fmt::runtime(kNoStaff), key))); };
    if (key.empty()) return refused();
    auto row = NUBO_TRY(s.query_opt(kStaff, owner, key));
    if (!row) return refused();
    auto agent = NUBO_TRY(agents::get_agent_in(s, row->get<Uuid>("id")));
    if (!agent) return fail(Error::refusal(std::string(kGone)));
    return std::move(*agent);
}

Result<Uuid> find_coach_in(Session& s, const Uuid& owner, const Uuid& org, std::string_view reference) {
    auto key = core::text::lower_ascii(without_leading_ats(core::text::trim(reference)));
    auto row = NUBO_TRY(s.query_opt(kCoach, owner, org, key));
    if (!row) return fail(Error::refusal(fmt::format(fmt::runtime(kNoCoach), key, kCoachMustBeOwn)));
    return row->get<Uuid>("id");
}

Result<bool> owned_coach_in(Session& s, const Uuid& agent, const Uuid& owner, const std::optional<Uuid>& org) {
    return s.query_scalar<bool>(kOwnedCoach, agent, owner, org);
}

void CoachOption::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("slug", slug)
        .field("name", name)
        .field("expertise", expertise)
        .field("is_main", is_main)
        .field("paused_reason", paused_reason);
}

Result<std::vector<CoachOption>> practice_coaches_in(Session& s, const Uuid& person, const std::optional<Uuid>& org) {
    std::vector<CoachOption> out;
    for (auto& a : NUBO_TRY(agents::list_agents_in(s, org))) {
        if (a.owner_user_id != person || a.archived_at) continue;
        out.push_back({a.id, std::move(a.slug), std::move(a.name), std::move(a.expertise), a.is_main,
                       std::move(a.paused_reason)});
    }
    return out;
}

Result<std::optional<KitCreator>> kit_creator_in(Session& s, const Uuid& item, KitTable table) {
    auto row = NUBO_TRY(s.query_opt(table == KitTable::skills ? kSkillCreator : kServerCreator, item));
    if (!row) return std::optional<KitCreator>{};
    return std::optional(KitCreator{row->get<std::string>("scope"), row->get_opt<Uuid>("created_by")});
}

Result<std::string> free_kit_name_in(Session& s, KitTable table, std::string_view base) {
    auto taken_sql = table == KitTable::skills ? kSkillNameTaken : kServerNameTaken;
    std::string candidate(base);
    for (int counter = 2;; ++counter) {
        if (!NUBO_TRY(s.query_scalar<bool>(taken_sql, candidate))) return candidate;
        if (counter > kLastSuffix) return fail(Error::refusal(fmt::format(fmt::runtime(kNoFreeName), base)));
        candidate = fmt::format("{}-{}", base, counter);
    }
}

}  // namespace nubo::roster
