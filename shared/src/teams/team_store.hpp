#pragma once
// The store of agent teams: creating a team with its channel, reading and finding teams, their
// members, system lines in the team channel, adding members, editing a team, and the team view.
// None of these checks who is asking: the callers decide who may create or change which team.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/teams/team.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::teams {

inline constexpr std::string_view kNeedsName = "a team needs a name";
inline constexpr std::string_view kSamePerson = "a team can only hold agents of the same person";
inline constexpr std::string_view kSameOrg = "a team's agents must all be in the same organization";
inline constexpr std::string_view kOwnerOutsideOrg = "the team owner must be in the team's organization";
inline constexpr std::string_view kNameTaken = "you already have a team with that name";
inline constexpr std::string_view kVanished = "team vanished";

// The request to create a team.
struct NewTeam {
    std::string name{};
    std::string purpose{};
    std::string rules{};
    std::vector<Uuid> agent_ids{};
    std::vector<Uuid> user_ids{};
    std::optional<std::string> channel{};  // the wanted channel name
    std::optional<Uuid> lead_agent_id{};
    std::optional<Uuid> created_by_agent_id{};
    std::optional<Uuid> org_id{};
};

Result<std::optional<Team>> get_team_in(core::db::Session& s, const Uuid& team);

// One of the owner's teams in the organisation (none: teams whose channel has none), by its id,
// an id prefix of 6 or more characters, its slug, its name or its channel's name; "#" and "@" in
// front are ignored and a slug match wins.
Result<std::optional<Team>> find_team_in(core::db::Session& s, const Uuid& owner, std::string_view text,
                                         const std::optional<Uuid>& org);

// Agents first, then people, each in the order they joined.
Result<std::vector<TeamMember>> team_members_in(core::db::Session& s, const Uuid& team);

// A system line in the team channel with its quiet "channel.message"; none for a team without a
// channel. `author` becomes the event's agent.
Result<std::optional<std::int64_t>> post_team_line_in(core::db::Session& s, const Team& team,
                                                      const std::optional<Uuid>& author, std::string_view text,
                                                      const nlohmann::json& meta);

// The teams the agent is a member of, oldest first, each with its members.
Result<std::vector<TeamContext>> teams_of_agent_in(core::db::Session& s, const Uuid& agent);

// A new team of the owner with its own team channel, its members, "team.created" and the
// announcement line in the channel. Refusals are error sentences; once the team is committed a
// failure of the read-back or the announcement is still reported, the team staying.
core::Task<Result<Team>> create_team(const world::WorldStore& store, Uuid owner, NewTeam request);

// Adds agents and people to the team and its channel, with "team.updated"; all members after it.
core::Task<Result<std::vector<TeamMember>>> add_team_members(const world::WorldStore& store, Uuid team,
                                                             std::vector<Uuid> agents, std::vector<Uuid> users);

// Removes the team, its member rows and its own team channel, with "team.deleted"; a team that
// is already gone is no error.
core::Task<Result<void>> delete_team(const world::WorldStore& store, Uuid team);

// Takes agents and people out of the team and its channel (the owner stays in the channel), drops
// a removed lead, with "team.updated".
core::Task<Result<void>> remove_team_members(const world::WorldStore& store, Uuid team, std::vector<Uuid> agents,
                                             std::vector<Uuid> users);

// The teams of the person's active organisation that they own or are a person member of, by
// lower-cased name; and one of them by id.
Result<std::vector<Team>> teams_visible_to_in(core::db::Session& s, const Uuid& user);
Result<std::optional<Team>> team_visible_to_in(core::db::Session& s, const Uuid& user, const Uuid& team);

// Applies the edit to the team and its channel, with "team.updated"; the team as stored after it.
core::Task<Result<Team>> update_team(const world::WorldStore& store, Uuid team, TeamEdit edit);

// One detail per team, in the given order: members, the first quests, the open count and costs.
core::Task<Result<std::vector<TeamDetail>>> team_details(const world::WorldStore& store, std::vector<Team> teams);
core::Task<Result<TeamDetail>> team_detail(const world::WorldStore& store, Team team);

}  // namespace nubo::teams
