#pragma once
// Agent teams as they are read, answered and edited: the records, the edit request, the cleaning
// and slug rules for team texts, the lock every team change takes first, the "team.updated"
// event, and the lines that show a team's members.
#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::teams {

// A team holds at most this many members, agents and people together; a person owns at most
// kMaxTeams teams.
inline constexpr std::size_t kMaxMembers = 12;
inline constexpr std::int64_t kMaxTeams = 24;
// Lengths, in characters, that team texts are cut to.
inline constexpr std::size_t kNameChars = 60;
inline constexpr std::size_t kPurposeChars = 2000;
inline constexpr std::size_t kRulesChars = 4000;
inline constexpr std::size_t kTopicChars = 200;
// The team view lists at most this many quests of a team.
inline constexpr std::int64_t kQuestsShown = 30;

inline constexpr std::string_view kNoSuchTeam = "no such team";
inline constexpr std::string_view kChannelNoOrg = "team channel has no organization";
inline constexpr std::string_view kChannelChanged = "team channel changed while saving";
inline constexpr std::string_view kMembersOutsideOrg = "team members must be in the team's organization";
inline constexpr std::string_view kSamePersonAndOrg = "a team can only hold agents of the same person and organization";
// "a team holds at most 12 members".
std::string too_many_members();

struct Team {
    Uuid id{};
    Uuid owner_user_id{};
    std::string name{};
    std::string slug{};
    std::string purpose{};  // may be empty
    std::string rules{};    // may be empty
    std::optional<Uuid> lead_agent_id{};
    std::optional<Uuid> channel_id{};
    std::optional<std::string> channel_name{};
    Timestamp created_at{};
    Timestamp updated_at{};

    static Team from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// The select of every read of teams: the team (t) with its channel's name (c); callers append
// their condition.
extern const std::string_view kTeamSelect;
// The select of every read of members (m), with display names; callers append their condition.
extern const std::string_view kMemberSelect;

struct TeamMember {
    Uuid team_id{};
    std::string member_kind{};  // "agent" or "user"
    Uuid member_id{};
    std::string name{};
    std::optional<std::string> slug{};   // agents only
    std::optional<std::string> emoji{};  // agents only

    static TeamMember from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// The ids of the members of one kind, in member order.
std::vector<Uuid> member_ids(const std::vector<TeamMember>& members, std::string_view kind);

// A quest as the team view shows it.
struct TeamQuest {
    Uuid id{};
    std::string title{};
    std::string status{};
    std::optional<Uuid> assigned_agent_id{};
    std::optional<std::string> pr_url{};
    std::optional<Timestamp> updated_at{};
    std::optional<Uuid> parent_task_id{};

    void write_json(core::json::ObjectWriter& w) const;
};

// One row of the team quests query: the quest, its team and the team's open count.
struct TeamQuestRow {
    Uuid team_id{};
    TeamQuest quest{};
    std::int64_t open_quests = 0;

    static TeamQuestRow from_row(const core::db::Row& row);
};

// What a team's agents spent on runs, in US dollars.
struct TeamCost {
    Uuid team_id{};
    double today = 0;
    double week = 0;

    static TeamCost from_row(const core::db::Row& row);
};

// A team as the apps and the team tools see it: one flat object.
struct TeamDetail {
    Team team{};
    std::vector<TeamMember> members{};
    std::vector<TeamQuest> quests{};
    std::int64_t open_quests = 0;
    double cost_today_usd = 0;
    double cost_week_usd = 0;

    void write_json(core::json::ObjectWriter& w) const;
};

// One team of an agent, with its members in member order.
struct TeamContext {
    Team team{};
    std::vector<TeamMember> members{};

    // The name of the agent member that leads the team; none without one.
    std::optional<std::string> lead_name() const;
};

// The body of a team edit. `lead` keeps missing (no change), null (no lead) and a UUID apart;
// the texts treat null like missing.
struct TeamEdit {
    std::optional<std::string> name{};
    std::optional<std::string> purpose{};
    std::optional<std::string> rules{};
    core::json::Field<Uuid> lead{};
    std::vector<Uuid> add_agent_ids{};
    std::vector<Uuid> remove_agent_ids{};
    std::vector<Uuid> add_user_ids{};
    std::vector<Uuid> remove_user_ids{};

    static TeamEdit read_json(core::json::Reader& r);
};

// Trimmed of Unicode white space and cut to `max` characters.
std::string clean(std::string_view text, std::size_t max);

// A team's slug: without leading "#", lower-cased, letters and digits of any script kept and every
// run of other characters one "-", no "-" at either end, cut to 40 characters; "team" when empty.
std::string slugify(std::string_view name);

// Appends the id unless the list holds it already.
void push_unique(std::vector<Uuid>& list, const Uuid& id);

// The team as now stored, locked for the caller's transaction (the organisation's membership lock
// first, then the team row), with the organisation of its channel. Refused with kChannelNoOrg,
// kNoSuchTeam or kChannelChanged. Later checks must use the returned row.
Result<std::pair<Team, Uuid>> locked_team_in(core::db::Session& s, const Team& team);

// "team.updated" for the people in `audience`, with no agent or acting person.
events::NewEvent team_updated_event(const Uuid& team, const Uuid& org, const std::vector<Uuid>& audience);

// A member as a prompt lists it ("Builder @builder, lead") and as the team tools describe it
// ("Owner (person)").
enum class LineStyle { prompt, tool };
std::string member_line(const TeamMember& member, const std::optional<Uuid>& lead, LineStyle style);

}  // namespace nubo::teams
