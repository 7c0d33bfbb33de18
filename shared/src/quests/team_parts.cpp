#include "shared/src/quests/team_parts.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "shared/src/teams/team_store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::quests {

namespace {

constexpr std::string_view kOnTeam =
    "SELECT EXISTS (SELECT 1 FROM agent_team_members WHERE team_id = $1 AND member_kind = 'agent' AND member_id = $2)";
// The team's available agents first (all of them when every one is paused), then the fewest open
// quests, then the oldest profile.
constexpr std::string_view kLeastLoaded =
    "SELECT p.id FROM agent_team_members m JOIN agent_profiles p ON p.id = m.member_id"
    " WHERE m.team_id = $1 AND m.member_kind = 'agent'"
    " ORDER BY (p.paused_reason IS NOT NULL),"
    " (SELECT COUNT(*) FROM agent_tasks t WHERE t.assigned_agent_id = p.id AND t.status NOT IN ('done', 'cancelled', 'failed')),"
    " p.created_at LIMIT 1";
constexpr std::string_view kJoinTeam =
    "UPDATE agent_tasks SET team_id = $2, parent_task_id = COALESCE($3, parent_task_id), assigned_agent_id = NULL,"
    " assignee_user_id = NULL, org_id = COALESCE((SELECT c.org_id FROM agent_teams t JOIN channels c ON c.id = t.channel_id"
    " WHERE t.id = $2), org_id) WHERE id = $1";
constexpr std::string_view kStartParent =
    "UPDATE agent_tasks SET status = 'in_progress', updated_at = NOW() WHERE id = $1 AND status = 'todo'";
constexpr std::string_view kAssign = "UPDATE agent_tasks SET assigned_agent_id = $2, updated_at = NOW() WHERE id = $1";
constexpr std::string_view kAgentName = "SELECT name FROM agent_profiles WHERE id = $1";

}  // namespace

Result<Uuid> assign_team_part_in(core::db::Session& s, const Uuid& quest, const teams::Team& team,
                                 const std::optional<Uuid>& agent, const std::optional<Uuid>& parent) {
    if (parent && *parent == quest) return fail(Error::refusal("a quest cannot be a part of itself"));
    Uuid assignee{};
    if (agent) {
        if (!NUBO_TRY(s.query_scalar<bool>(kOnTeam, team.id, *agent)))
            return fail(Error::refusal(fmt::format("that agent is not on team {}; add them first", team.name)));
        assignee = *agent;
    } else if (team.lead_agent_id) {
        assignee = *team.lead_agent_id;
    } else {
        auto row = NUBO_TRY(s.query_opt(kLeastLoaded, team.id));
        if (!row) return fail(Error::refusal(fmt::format("team {} has no agents yet", team.name)));
        assignee = row->get<Uuid>(0);
    }
    // Cleared first, so that the assignment trigger sees a new agent even when it is the old one.
    NUBO_TRY(s.exec(kJoinTeam, quest, team.id, parent));
    if (parent) NUBO_TRY(s.exec(kStartParent, *parent));
    NUBO_TRY(s.exec(kAssign, quest, assignee));
    auto name = NUBO_TRY(s.query_scalar<std::string>(kAgentName, assignee));
    auto line = fmt::format("{}{} picked up quest:{}{}", name, team.lead_agent_id == assignee ? " (lead)" : "",
                            core::to_string(quest), parent ? ", a part of quest:" + core::to_string(*parent) : "");
    nlohmann::json meta = {{"kind", "team_feed"},
                           {"team_id", core::to_string(team.id)},
                           {"task_id", core::to_string(quest)},
                           {"event", "task.assigned"}};
    NUBO_TRY(teams::post_team_line_in(s, team, assignee, line, meta));
    return assignee;
}

}  // namespace nubo::quests
