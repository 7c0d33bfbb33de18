#include "shared/src/teams/team.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/orgs/locks.hpp"

#include <algorithm>

namespace nubo::teams {

namespace {

constexpr std::string_view kChannelOrg = "SELECT org_id FROM channels WHERE id = $1";
constexpr std::size_t kSlugChars = 40;

void write_team(const Team& t, core::json::ObjectWriter& w) {
    w.uuid("id", t.id)
        .uuid("owner_user_id", t.owner_user_id)
        .string("name", t.name)
        .string("slug", t.slug)
        .string("purpose", t.purpose)
        .string("rules", t.rules)
        .uuid("lead_agent_id", t.lead_agent_id)
        .uuid("channel_id", t.channel_id)
        .field("channel_name", t.channel_name)
        .timestamp("created_at", t.created_at)
        .timestamp("updated_at", t.updated_at);
}

}  // namespace

const std::string_view kTeamSelect =
    "SELECT t.id, t.owner_user_id, t.name, t.slug, t.purpose, t.rules, t.lead_agent_id, t.channel_id,"
    " c.name AS channel_name, t.created_at, t.updated_at FROM agent_teams t LEFT JOIN channels c ON c.id = t.channel_id";

const std::string_view kMemberSelect =
    "SELECT m.team_id, m.member_kind, m.member_id,"
    " COALESCE(a.name, u.name, split_part(u.email, '@', 1), '?') AS name, a.slug, a.avatar_emoji AS emoji"
    " FROM agent_team_members m"
    " LEFT JOIN agent_profiles a ON m.member_kind = 'agent' AND a.id = m.member_id"
    " LEFT JOIN users u ON m.member_kind = 'user' AND u.id = m.member_id";

std::string too_many_members() { return "a team holds at most " + std::to_string(kMaxMembers) + " members"; }

Team Team::from_row(const core::db::Row& row) {
    return Team{
        .id = row.get<Uuid>("id"),
        .owner_user_id = row.get<Uuid>("owner_user_id"),
        .name = row.get<std::string>("name"),
        .slug = row.get<std::string>("slug"),
        .purpose = row.get<std::string>("purpose"),
        .rules = row.get<std::string>("rules"),
        .lead_agent_id = row.get_opt<Uuid>("lead_agent_id"),
        .channel_id = row.get_opt<Uuid>("channel_id"),
        .channel_name = row.get_opt<std::string>("channel_name"),
        .created_at = row.get<Timestamp>("created_at"),
        .updated_at = row.get<Timestamp>("updated_at"),
    };
}

void Team::write_json(core::json::ObjectWriter& w) const { write_team(*this, w); }

TeamMember TeamMember::from_row(const core::db::Row& row) {
    return TeamMember{
        .team_id = row.get<Uuid>("team_id"),
        .member_kind = row.get<std::string>("member_kind"),
        .member_id = row.get<Uuid>("member_id"),
        .name = row.get<std::string>("name"),
        .slug = row.get_opt<std::string>("slug"),
        .emoji = row.get_opt<std::string>("emoji"),
    };
}

void TeamMember::write_json(core::json::ObjectWriter& w) const {
    w.uuid("team_id", team_id)
        .string("member_kind", member_kind)
        .uuid("member_id", member_id)
        .string("name", name)
        .field("slug", slug)
        .field("emoji", emoji);
}

std::vector<Uuid> member_ids(const std::vector<TeamMember>& members, std::string_view kind) {
    std::vector<Uuid> out;
    for (const auto& m : members)
        if (m.member_kind == kind) out.push_back(m.member_id);
    return out;
}

void TeamQuest::write_json(core::json::ObjectWriter& w) const {
    w.uuid("id", id)
        .string("title", title)
        .string("status", status)
        .uuid("assigned_agent_id", assigned_agent_id)
        .field("pr_url", pr_url)
        .field("updated_at", updated_at)
        .uuid("parent_task_id", parent_task_id);
}

TeamQuestRow TeamQuestRow::from_row(const core::db::Row& row) {
    return TeamQuestRow{
        .team_id = row.get<Uuid>("team_id"),
        .quest =
            TeamQuest{
                .id = row.get<Uuid>("id"),
                .title = row.get<std::string>("title"),
                .status = row.get<std::string>("status"),
                .assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id"),
                .pr_url = row.get_opt<std::string>("pr_url"),
                .updated_at = row.get_opt<Timestamp>("updated_at"),
                .parent_task_id = row.get_opt<Uuid>("parent_task_id"),
            },
        .open_quests = row.get<std::int64_t>("open_quests"),
    };
}

TeamCost TeamCost::from_row(const core::db::Row& row) {
    return TeamCost{
        .team_id = row.get<Uuid>("team_id"),
        .today = row.get<double>("today"),
        .week = row.get<double>("week"),
    };
}

void TeamDetail::write_json(core::json::ObjectWriter& w) const {
    write_team(team, w);
    w.field("members", members)
        .field("quests", quests)
        .integer("open_quests", open_quests)
        .field("cost_today_usd", cost_today_usd)
        .field("cost_week_usd", cost_week_usd);
}

std::optional<std::string> TeamContext::lead_name() const {
    if (!team.lead_agent_id) return std::nullopt;
    for (const auto& m : members)
        if (m.member_kind == "agent" && m.member_id == *team.lead_agent_id) return m.name;
    return std::nullopt;
}

TeamEdit TeamEdit::read_json(core::json::Reader& r) {
    TeamEdit e;
    e.name = r.optional<std::string>("name");
    e.purpose = r.optional<std::string>("purpose");
    e.rules = r.optional<std::string>("rules");
    e.lead = r.field<Uuid>("lead");
    e.add_agent_ids = r.defaulted<std::vector<Uuid>>("add_agent_ids");
    e.remove_agent_ids = r.defaulted<std::vector<Uuid>>("remove_agent_ids");
    e.add_user_ids = r.defaulted<std::vector<Uuid>>("add_user_ids");
    e.remove_user_ids = r.defaulted<std::vector<Uuid>>("remove_user_ids");
    return e;
}

std::string clean(std::string_view text, std::size_t max) {
    return std::string(core::text::first_chars(core::text::trim(text), max));
}

std::string slugify(std::string_view name) {
    auto rest = core::text::trim(name);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    auto lowered = core::text::lower(rest);
    std::string slug;
    for (std::size_t i = 0; i < lowered.size();) {
        auto start = i;
        auto c = core::text::next_code_point(lowered, i);
        if (core::text::is_alphanumeric(c)) slug.append(lowered, start, i - start);
        else if (slug.empty() || slug.back() != '-') slug += '-';
    }
    auto first = slug.find_first_not_of('-');
    if (first == std::string::npos) return "team";
    slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
    return std::string(core::text::first_chars(slug, kSlugChars));
}

void push_unique(std::vector<Uuid>& list, const Uuid& id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

Result<std::pair<Team, Uuid>> locked_team_in(core::db::Session& s, const Team& team) {
    static const std::string kLockedTeam = std::string(kTeamSelect) + " WHERE t.id = $1 FOR UPDATE OF t";
    auto org_row = NUBO_TRY(s.query_opt(kChannelOrg, team.channel_id));
    auto org = org_row ? org_row->get_opt<Uuid>("org_id") : std::nullopt;
    if (!org) return fail(Error::refusal(std::string(kChannelNoOrg)));
    NUBO_TRY(orgs::lock_org_in(s, *org));
    auto row = NUBO_TRY(s.query_opt(kLockedTeam, team.id));
    if (!row) return fail(Error::refusal(std::string(kNoSuchTeam)));
    auto fresh = Team::from_row(*row);
    if (fresh.channel_id != team.channel_id) return fail(Error::refusal(std::string(kChannelChanged)));
    return std::pair{std::move(fresh), *org};
}

events::NewEvent team_updated_event(const Uuid& team, const Uuid& org, const std::vector<Uuid>& audience) {
    auto people = events::Json::array();
    for (const auto& id : audience) people.push_back(core::to_string(id));
    return events::NewEvent::make("team.updated")
        .with_payload({{"team_id", core::to_string(team)}, {"org_id", core::to_string(org)}, {"audience", people}});
}

std::string member_line(const TeamMember& member, const std::optional<Uuid>& lead, LineStyle style) {
    std::string line = member.name;
    if (member.slug) line += " @" + *member.slug;
    bool prompt = style == LineStyle::prompt;
    if (lead == member.member_id) line += prompt ? ", lead" : " (lead)";
    else if (member.member_kind == "user") line += prompt ? ", person" : " (person)";
    return line;
}

}  // namespace nubo::teams
