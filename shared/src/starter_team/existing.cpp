#include "shared/src/starter_team/existing.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <algorithm>
#include <cctype>

namespace nubo::starter_team {

namespace {

constexpr std::string_view kMain =
    "SELECT COALESCE("
    " (SELECT m.main_agent_id FROM org_members m WHERE m.user_id = $1 AND m.org_id = $2),"
    " (SELECT u.main_agent_id FROM users u WHERE u.id = $1 AND $2::uuid IS NULL))";
constexpr std::string_view kSeats =
    "SELECT s.seat, s.agent_id FROM starter_team_seats s"
    " JOIN agent_profiles a ON a.id = s.agent_id AND a.owner_user_id = s.owner_user_id"
    " WHERE s.owner_user_id = $1 AND s.org_key = $2 AND COALESCE(a.org_id, $2) = $2";
constexpr std::string_view kTeam =
    "SELECT t.rule_id, CASE WHEN EXISTS (SELECT 1 FROM agent_teams g WHERE g.id = t.team_id"
    " AND g.owner_user_id = t.owner_user_id) THEN t.team_id END AS team_id"
    " FROM starter_teams t WHERE t.owner_user_id = $1 AND t.org_key = $2";

}  // namespace

std::string seat_job(std::string_view key) {
    auto dash = key.rfind('-');
    if (dash != std::string_view::npos && dash + 1 < key.size() &&
        std::all_of(key.begin() + dash + 1, key.end(), [](unsigned char c) { return std::isdigit(c); }))
        key = key.substr(0, dash);
    return std::string(key);
}

Result<std::optional<agents::WorldAgent>> starter_main_in(core::db::Session& s, const Uuid& user,
                                                          const std::optional<Uuid>& org) {
    auto id = NUBO_TRY(s.query_scalar<std::optional<Uuid>>(kMain, user, org));
    if (!id) return std::optional<agents::WorldAgent>{};
    auto agent = NUBO_TRY(agents::get_agent_in(s, *id));
    if (!agent || agent->owner_user_id != user) return std::optional<agents::WorldAgent>{};
    return agent;
}

Result<Existing> starter_existing_in(core::db::Session& s, const Uuid& owner, const std::optional<Uuid>& org) {
    auto key = org.value_or(Uuid{});
    Existing out;
    for (const auto& row : NUBO_TRY(s.query(kSeats, owner, key))) {
        auto seat = row.get<std::string>("seat");
        if (auto agent = NUBO_TRY(agents::get_agent_in(s, row.get<Uuid>("agent_id"))))
            out.seats.push_back(Seat{seat, seat_job(seat), std::move(*agent)});
    }
    if (auto row = NUBO_TRY(s.query_opt(kTeam, owner, key))) {
        out.found = true;
        out.rule_id = row->get_opt<Uuid>("rule_id");
        out.team_id = row->get_opt<Uuid>("team_id");
    }
    return out;
}

}  // namespace nubo::starter_team
