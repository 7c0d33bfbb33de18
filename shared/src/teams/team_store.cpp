#include "shared/src/teams/team_store.hpp"

#include "core/db/like.hpp"
#include "core/db/pool.hpp"
#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/orgs/locks.hpp"
#include "shared/src/world/store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace nubo::teams {

namespace {

using core::db::Session;
using nlohmann::json;

constexpr std::string_view kCountTeams = "SELECT COUNT(*) FROM agent_teams WHERE owner_user_id = $1";
constexpr std::string_view kCountOwnAgents =
    "SELECT COUNT(*) FROM agent_profiles WHERE id = ANY($1) AND owner_user_id = $2";
constexpr std::string_view kAgentsOrg =
    "SELECT org_id FROM agent_profiles WHERE id = ANY($1) ORDER BY id = $2 DESC LIMIT 1";
constexpr std::string_view kActiveOrg = "SELECT world_active_org($1)";
constexpr std::string_view kChannelTaken =
    "SELECT EXISTS (SELECT 1 FROM channels WHERE kind IN ('channel', 'team') AND lower(name) = lower($1)"
    " AND org_id IS NOT DISTINCT FROM $2)";
constexpr std::string_view kAgentsElsewhere =
    "SELECT COUNT(*) FROM agent_profiles WHERE id = ANY($1) AND org_id <> $2";
constexpr std::string_view kOutsiders =
    "SELECT COUNT(*) FROM unnest(array_append($1::uuid[], $3)) p"
    " WHERE NOT EXISTS (SELECT 1 FROM org_members m WHERE m.user_id = p AND m.org_id = COALESCE($2, world_active_org($3)))";
constexpr std::string_view kInsertChannel =
    "INSERT INTO channels (name, topic, kind, created_by, org_id) VALUES ($1, $2, 'team', $3, $4) RETURNING id";
constexpr std::string_view kInsertTeam =
    "INSERT INTO agent_teams (owner_user_id, name, slug, purpose, rules, lead_agent_id, channel_id, created_by_agent_id)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id";
constexpr std::string_view kOwnerInChannel =
    "INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, 'user', $2) ON CONFLICT DO NOTHING";
constexpr std::string_view kAddMember =
    "INSERT INTO agent_team_members (team_id, member_kind, member_id) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
constexpr std::string_view kAddChannelMember =
    "INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
constexpr std::string_view kChannelOrg = "SELECT org_id FROM channels WHERE id = $1";
constexpr std::string_view kInsertLine =
    "INSERT INTO channel_messages (channel_id, author_kind, author_agent_id, body, meta)"
    " VALUES ($1, 'system', $2, $3, $4) RETURNING id";

// Agents without an organisation may join any team of their owner, at creation as on every later
// change, so that a team holding one can still be edited.
constexpr std::string_view kAddCheck =
    "SELECT"
    " (SELECT COUNT(*) FROM unnest($2::uuid[]) a WHERE NOT EXISTS ("
    " SELECT 1 FROM agent_profiles p WHERE p.id = a AND p.owner_user_id = $5 AND (p.org_id IS NULL OR p.org_id = c.org_id)))"
    " + (SELECT COUNT(*) FROM unnest($3::uuid[]) p WHERE NOT EXISTS (SELECT 1 FROM org_members m WHERE m.org_id = c.org_id AND m.user_id = p))"
    " + CASE WHEN c.org_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM org_members m WHERE m.org_id = c.org_id AND m.user_id = $4) THEN 1 ELSE 0 END"
    " FROM channels c WHERE c.id = $1";
constexpr std::string_view kOwnerInOrg = "SELECT EXISTS (SELECT 1 FROM org_members WHERE org_id = $1 AND user_id = $2)";
constexpr std::string_view kCountTeamAgents =
    "SELECT COUNT(*) FROM agent_profiles WHERE id = ANY($1) AND owner_user_id = $2 AND (org_id IS NULL OR org_id = $3)";
constexpr std::string_view kCountOrgPeople = "SELECT COUNT(*) FROM org_members WHERE org_id = $1 AND user_id = ANY($2)";
constexpr std::string_view kUpdateTeam =
    "UPDATE agent_teams SET name = COALESCE($2, name), slug = COALESCE($3, slug), purpose = COALESCE($4, purpose),"
    " rules = COALESCE($5, rules), lead_agent_id = CASE WHEN $6 THEN $7 ELSE lead_agent_id END, updated_at = NOW()"
    " WHERE id = $1";
constexpr std::string_view kRemoveMembers =
    "DELETE FROM agent_team_members WHERE team_id = $1 AND member_kind = $2 AND member_id = ANY($3)";
constexpr std::string_view kRemoveChannelMembers =
    "DELETE FROM channel_members WHERE channel_id = $1 AND member_kind = $2 AND member_id = ANY($3)"
    " AND NOT (member_kind = 'user' AND member_id = $4)";
constexpr std::string_view kInsertMember =
    "INSERT INTO agent_team_members (team_id, member_kind, member_id) VALUES ($1, $2, $3)";
constexpr std::string_view kSetTopic = "UPDATE channels SET topic = $2 WHERE id = $1";
constexpr std::string_view kPersonMembers =
    "SELECT member_id FROM agent_team_members WHERE team_id = $1 AND member_kind = 'user' ORDER BY added_at";
constexpr std::string_view kDeleteTeam = "DELETE FROM agent_teams WHERE id = $1";
// Only the team's own channel goes with it; a channel of another kind is left alone.
constexpr std::string_view kDeleteTeamChannel = "DELETE FROM channels WHERE id = $1 AND kind = 'team'";
constexpr std::string_view kClearRemovedLead =
    "UPDATE agent_teams SET lead_agent_id = NULL, updated_at = NOW() WHERE id = $1 AND lead_agent_id = ANY($2)";
// The teams a person sees: of their active organisation, owned by them or with them as a member.
constexpr std::string_view kVisibleCondition =
    " WHERE c.org_id = world_active_org($1) AND (t.owner_user_id = $1 OR EXISTS (SELECT 1 FROM agent_team_members m"
    " WHERE m.team_id = t.id AND m.member_kind = 'user' AND m.member_id = $1))";

constexpr std::string_view kTeamQuests =
    "SELECT team_id, id, title, status, assigned_agent_id, pr_url, updated_at, parent_task_id, open_quests FROM ("
    " SELECT team_id, id, title, status, assigned_agent_id, pr_url, updated_at, parent_task_id,"
    " COUNT(*) FILTER (WHERE status NOT IN ('done', 'cancelled', 'failed')) OVER (PARTITION BY team_id) AS open_quests,"
    " ROW_NUMBER() OVER (PARTITION BY team_id ORDER BY (status IN ('done', 'cancelled', 'failed')),"
    " updated_at DESC NULLS LAST) AS position"
    " FROM agent_tasks WHERE team_id = ANY($1)) quests"
    " WHERE position <= $2 ORDER BY team_id, position";
constexpr std::string_view kTeamCosts =
    "SELECT ids.team_id,"
    " COALESCE(SUM(r.cost_usd) FILTER (WHERE r.started_at >= date_trunc('day', NOW() AT TIME ZONE 'UTC') AT TIME ZONE"
    " 'UTC'), 0)::float8 AS today,"
    " COALESCE(SUM(r.cost_usd), 0)::float8 AS week"
    " FROM UNNEST($1::uuid[]) AS ids(team_id)"
    " LEFT JOIN agent_team_members m ON m.team_id = ids.team_id AND m.member_kind = 'agent'"
    " LEFT JOIN session_runs r ON r.agent_id = m.member_id AND r.started_at > NOW() - INTERVAL '7 days'"
    " GROUP BY ids.team_id";

const std::string& team_by_id() {
    static const std::string sql = std::string(kTeamSelect) + " WHERE t.id = $1";
    return sql;
}
const std::string& members_of_team() {
    static const std::string sql = std::string(kMemberSelect) + " WHERE m.team_id = $1 ORDER BY m.member_kind, m.added_at";
    return sql;
}

std::unexpected<Error> refuse(std::string_view sentence) { return fail(Error::refusal(std::string(sentence))); }

std::vector<std::string> uuid_texts(const std::vector<Uuid>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(core::to_string(id));
    return out;
}

template <class T>
Result<std::vector<T>> all_of(Result<core::db::Rows> rows) {
    if (!rows) return fail(std::move(rows).error());
    std::vector<T> out;
    for (const auto& row : *rows) out.push_back(T::from_row(row));
    return out;
}

// What create_team settles before its transaction.
struct Plan {
    std::string name;
    std::string slug;
    std::string purpose;
    std::vector<Uuid> agents;
    std::optional<Uuid> org;
    std::string channel;
};

Result<std::string> free_channel_name_in(Session& s, std::string_view base, const std::optional<Uuid>& org) {
    std::string candidate(base);
    for (int n = 2; NUBO_TRY(s.query_scalar<bool>(kChannelTaken, candidate, org)); ++n)
        candidate = std::string(base) + "-" + std::to_string(n);
    return candidate;
}

Result<Plan> plan_team_in(Session& s, const Uuid& owner, const NewTeam& req) {
    Plan p;
    p.name = clean(req.name, kNameChars);
    if (p.name.empty()) return refuse(kNeedsName);
    p.slug = slugify(p.name);
    if (NUBO_TRY(s.query_scalar<std::int64_t>(kCountTeams, owner)) >= kMaxTeams)
        return refuse("you already have " + std::to_string(kMaxTeams) + " teams; remove one first");

    std::vector<Uuid> listed = req.agent_ids;
    if (req.lead_agent_id && std::find(listed.begin(), listed.end(), *req.lead_agent_id) == listed.end())
        listed.insert(listed.begin(), *req.lead_agent_id);
    for (const auto& id : listed) push_unique(p.agents, id);
    if (p.agents.size() + req.user_ids.size() > kMaxMembers) return refuse(too_many_members());
    if (!p.agents.empty() &&
        NUBO_TRY(s.query_scalar<std::int64_t>(kCountOwnAgents, p.agents, owner)) != std::int64_t(p.agents.size()))
        return refuse(kSamePerson);
    p.purpose = clean(req.purpose, kPurposeChars);

    std::optional<Uuid> agents_org;
    if (auto row = NUBO_TRY(s.query_opt(kAgentsOrg, p.agents, req.lead_agent_id))) agents_org = row->get<std::optional<Uuid>>(0);
    if (agents_org && req.org_id && *agents_org != *req.org_id) return refuse(kSameOrg);
    p.org = agents_org ? agents_org : req.org_id;
    if (!p.org) p.org = NUBO_TRY(s.query_scalar<std::optional<Uuid>>(kActiveOrg, owner));

    auto base = req.channel ? slugify(*req.channel) : slugify(p.slug);
    p.channel = NUBO_TRY(free_channel_name_in(s, base, p.org));
    if (p.org && NUBO_TRY(s.query_scalar<std::int64_t>(kAgentsElsewhere, p.agents, *p.org)) > 0) return refuse(kSameOrg);
    return p;
}

Result<Uuid> insert_team_in(Session& s, const Uuid& owner, const NewTeam& req, const Plan& p) {
    if (p.org) NUBO_TRY(orgs::lock_org_in(s, *p.org));
    if (NUBO_TRY(s.query_scalar<std::int64_t>(kOutsiders, req.user_ids, p.org, owner)) > 0)
        return refuse(kMembersOutsideOrg);
    std::optional<std::string> topic;
    if (!p.purpose.empty()) topic = clean(std::string_view(p.purpose).substr(0, p.purpose.find('\n')), kTopicChars);
    auto channel = NUBO_TRY(s.query_scalar<Uuid>(kInsertChannel, p.channel, topic, owner, p.org));
    auto team = s.query_scalar<Uuid>(kInsertTeam, owner, p.name, p.slug, p.purpose, clean(req.rules, kRulesChars),
                                     req.lead_agent_id, channel, req.created_by_agent_id);
    if (!team) {
        if (team.error().sqlstate() == core::db::kUniqueViolation)
            return refuse("you already have a team called " + p.name);
        return fail(std::move(team).error());
    }
    NUBO_TRY(s.exec(kOwnerInChannel, channel, owner));
    for (auto [kind, ids] : {std::pair<std::string_view, const std::vector<Uuid>*>{"agent", &p.agents},
                             {"user", &req.user_ids}}) {
        for (const auto& id : *ids) {
            NUBO_TRY(s.exec(kAddMember, *team, kind, id));
            NUBO_TRY(s.exec(kAddChannelMember, channel, kind, id));
        }
    }
    auto org = NUBO_TRY(s.query_scalar<Uuid>(kChannelOrg, channel));
    std::vector<Uuid> audience{owner};
    for (const auto& id : req.user_ids) push_unique(audience, id);
    auto event = events::NewEvent::make("team.created").with_payload({
        {"team_id", core::to_string(*team)},
        {"name", p.name},
        {"channel_id", core::to_string(channel)},
        {"channel", p.channel},
        {"owner_user_id", core::to_string(owner)},
        {"org_id", core::to_string(org)},
        {"audience", uuid_texts(audience)},
    });
    event.actor_user_id = owner;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return *team;
}

std::string announcement(const Team& team, const std::vector<TeamMember>& members) {
    std::string names;
    for (const auto& m : members) {
        if (!names.empty()) names += ", ";
        names += m.name;
        if (team.lead_agent_id == m.member_id) names += " (lead)";
    }
    if (names.empty()) names = "no members yet";
    auto text = "Team " + team.name + " formed with " + names + ".";
    if (!team.purpose.empty()) text += "\nPurpose: " + team.purpose;
    return text;
}

Result<void> add_members_in(Session& s, const Team& read, const std::vector<Uuid>& agents,
                                               const std::vector<Uuid>& users) {
    auto [team, org] = NUBO_TRY(locked_team_in(s, read));
    if (auto row = NUBO_TRY(s.query_opt(kAddCheck, team.channel_id, agents, users, team.owner_user_id,
                                        team.owner_user_id));
        row && row->get<std::int64_t>(0) > 0)
        return refuse(kMembersOutsideOrg);
    auto current = NUBO_TRY(all_of<TeamMember>(s.query(members_of_team(), team.id)));
    auto old_agents = member_ids(current, "agent");
    auto old_users = member_ids(current, "user");
    auto fresh = [](const std::vector<Uuid>& given, const std::vector<Uuid>& old) {
        return std::count_if(given.begin(), given.end(),
                             [&](const Uuid& id) { return std::find(old.begin(), old.end(), id) == old.end(); });
    };
    if (std::size_t(fresh(agents, old_agents) + fresh(users, old_users)) + current.size() > kMaxMembers)
        return refuse(too_many_members());
    for (auto [kind, ids] : {std::pair<std::string_view, const std::vector<Uuid>*>{"agent", &agents}, {"user", &users}}) {
        for (const auto& id : *ids) {
            NUBO_TRY(s.exec(kAddMember, team.id, kind, id));
            if (team.channel_id) NUBO_TRY(s.exec(kAddChannelMember, *team.channel_id, kind, id));
        }
    }
    std::vector<Uuid> audience{team.owner_user_id};
    for (const auto& id : old_users) push_unique(audience, id);
    for (const auto& id : users) push_unique(audience, id);
    NUBO_TRY(events::emit_in(s, team_updated_event(team.id, org, audience), std::nullopt));
    return {};
}

// Brings the rows of one member kind, in the team and its channel, from `old` to `now`.
Result<void> sync_members_in(Session& s, const Team& team, std::string_view kind, const std::vector<Uuid>& old,
                             const std::vector<Uuid>& now) {
    auto missing_from = [](const std::vector<Uuid>& from, const std::vector<Uuid>& in) {
        std::vector<Uuid> out;
        for (const auto& id : from)
            if (std::find(in.begin(), in.end(), id) == in.end()) out.push_back(id);
        return out;
    };
    if (auto removed = missing_from(old, now); !removed.empty()) {
        NUBO_TRY(s.exec(kRemoveMembers, team.id, kind, removed));
        NUBO_TRY(s.exec(kRemoveChannelMembers, team.channel_id, kind, removed, team.owner_user_id));
    }
    for (const auto& id : missing_from(now, old)) {
        NUBO_TRY(s.exec(kInsertMember, team.id, kind, id));
        NUBO_TRY(s.exec(kAddChannelMember, team.channel_id, kind, id));
    }
    return {};
}

Result<void> update_team_in(Session& s, const Team& read, const TeamEdit& edit) {
    auto [team, org] = NUBO_TRY(locked_team_in(s, read));
    if (!NUBO_TRY(s.query_scalar<bool>(kOwnerInOrg, org, team.owner_user_id))) return refuse(kOwnerOutsideOrg);
    auto current = NUBO_TRY(all_of<TeamMember>(s.query(members_of_team(), team.id)));
    auto old_agents = member_ids(current, "agent");
    auto old_users = member_ids(current, "user");
    auto apply = [](const std::vector<Uuid>& old, const std::vector<Uuid>& removed, const std::vector<Uuid>& added) {
        std::vector<Uuid> out;
        for (const auto& id : old)
            if (std::find(removed.begin(), removed.end(), id) == removed.end()) out.push_back(id);
        for (const auto& id : added) push_unique(out, id);
        return out;
    };
    auto agents = apply(old_agents, edit.remove_agent_ids, edit.add_agent_ids);
    auto users = apply(old_users, edit.remove_user_ids, edit.add_user_ids);

    std::optional<Uuid> lead;
    bool lead_changes = !edit.lead.missing();
    if (edit.lead.has_value()) {
        lead = edit.lead.value();
        push_unique(agents, *lead);
    } else if (edit.lead.missing() && team.lead_agent_id) {
        if (std::find(agents.begin(), agents.end(), *team.lead_agent_id) != agents.end()) lead = team.lead_agent_id;
        else lead_changes = true;
    }
    if (agents.size() + users.size() > kMaxMembers) return refuse(too_many_members());
    if (!agents.empty() && NUBO_TRY(s.query_scalar<std::int64_t>(kCountTeamAgents, agents, team.owner_user_id, org)) !=
                               std::int64_t(agents.size()))
        return refuse(kSamePersonAndOrg);
    if (!users.empty() &&
        NUBO_TRY(s.query_scalar<std::int64_t>(kCountOrgPeople, org, users)) != std::int64_t(users.size()))
        return refuse(kMembersOutsideOrg);

    std::optional<std::string> name, slug, purpose, rules;
    if (edit.name) {
        if (auto cleaned = clean(*edit.name, kNameChars); !cleaned.empty()) {
            slug = slugify(cleaned);
            name = std::move(cleaned);
        }
    }
    if (edit.purpose) purpose = clean(*edit.purpose, kPurposeChars);
    if (edit.rules) rules = clean(*edit.rules, kRulesChars);
    if (auto updated = s.exec(kUpdateTeam, team.id, name, slug, purpose, rules, lead_changes, lead); !updated) {
        if (updated.error().sqlstate() == core::db::kUniqueViolation) return refuse(kNameTaken);
        return fail(std::move(updated).error());
    }
    NUBO_TRY(sync_members_in(s, team, "agent", old_agents, agents));
    NUBO_TRY(sync_members_in(s, team, "user", old_users, users));
    if (edit.purpose) {
        // The topic follows the first line as sent, so a purpose that starts on its second line
        // leaves the channel without one.
        auto first = clean(std::string_view(*edit.purpose).substr(0, edit.purpose->find('\n')), kTopicChars);
        std::optional<std::string> topic;
        if (!first.empty()) topic = std::move(first);
        NUBO_TRY(s.exec(kSetTopic, team.channel_id, topic));
    }
    std::vector<Uuid> audience{team.owner_user_id};
    for (const auto& id : old_users) push_unique(audience, id);
    for (const auto& id : users) push_unique(audience, id);
    NUBO_TRY(events::emit_in(s, team_updated_event(team.id, org, audience), std::nullopt));
    return {};
}

Result<void> delete_team_in(Session& s, const Team& read) {
    auto [team, org] = NUBO_TRY(locked_team_in(s, read));
    auto people = NUBO_TRY(s.query(kPersonMembers, team.id));
    std::vector<Uuid> audience{team.owner_user_id};
    for (const auto& row : people) push_unique(audience, row.get<Uuid>(0));
    NUBO_TRY(s.exec(kDeleteTeam, team.id));
    if (team.channel_id) NUBO_TRY(s.exec(kDeleteTeamChannel, *team.channel_id));
    auto event = events::NewEvent::make("team.deleted").with_payload({
        {"team_id", core::to_string(team.id)},
        {"org_id", core::to_string(org)},
        {"audience", uuid_texts(audience)},
    });
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<void> remove_members_in(Session& s, const Team& read, const std::vector<Uuid>& agents,
                               const std::vector<Uuid>& users) {
    auto [team, org] = NUBO_TRY(locked_team_in(s, read));
    if (!NUBO_TRY(s.query_scalar<bool>(kOwnerInOrg, org, team.owner_user_id))) return refuse(kOwnerOutsideOrg);
    auto current = NUBO_TRY(all_of<TeamMember>(s.query(members_of_team(), team.id)));
    for (auto [kind, ids] : {std::pair<std::string_view, const std::vector<Uuid>*>{"agent", &agents}, {"user", &users}}) {
        NUBO_TRY(s.exec(kRemoveMembers, team.id, kind, *ids));
        if (team.channel_id)
            NUBO_TRY(s.exec(kRemoveChannelMembers, *team.channel_id, kind, *ids, team.owner_user_id));
    }
    NUBO_TRY(s.exec(kClearRemovedLead, team.id, agents));
    // A person just removed is still told.
    std::vector<Uuid> audience{team.owner_user_id};
    for (const auto& id : member_ids(current, "user")) push_unique(audience, id);
    NUBO_TRY(events::emit_in(s, team_updated_event(team.id, org, audience), std::nullopt));
    return {};
}

// One read of the team view on a connection of its own.
template <class T>
core::Task<Result<std::vector<T>>> read_rows(const world::WorldStore& store, std::string sql,
                                             std::vector<Uuid> ids, std::optional<std::int64_t> bound) {
    co_return co_await store.pool().with([&](core::db::Conn& c) -> Result<std::vector<T>> {
        return bound ? all_of<T>(c.query(sql, ids, *bound)) : all_of<T>(c.query(sql, ids));
    });
}

}  // namespace

Result<std::optional<Team>> get_team_in(Session& s, const Uuid& team) {
    auto row = NUBO_TRY(s.query_opt(team_by_id(), team));
    if (!row) return std::optional<Team>{};
    return Team::from_row(*row);
}

Result<std::optional<Team>> find_team_in(Session& s, const Uuid& owner, std::string_view text,
                                         const std::optional<Uuid>& org) {
    static const std::string sql =
        std::string(kTeamSelect) +
        " WHERE t.owner_user_id = $1 AND c.org_id IS NOT DISTINCT FROM $4"
        " AND (t.id::text = $2 OR t.slug = $3 OR lower(t.name) = lower($2) OR lower(c.name) = lower($2)"
        " OR (length($2) >= 6 AND t.id::text LIKE $5 || '%'))"
        " ORDER BY (t.slug = $3) DESC LIMIT 1";
    auto key = core::text::trim(text);
    while (!key.empty() && key.front() == '#') key.remove_prefix(1);
    while (!key.empty() && key.front() == '@') key.remove_prefix(1);
    if (key.empty()) return std::optional<Team>{};
    // Typed text: its wildcards must not widen the id prefix.
    std::string literal(key);
    auto row = NUBO_TRY(s.query_opt(sql, owner, literal, slugify(literal), org, core::db::like_literal(literal)));
    if (!row) return std::optional<Team>{};
    return Team::from_row(*row);
}

Result<std::vector<TeamMember>> team_members_in(Session& s, const Uuid& team) {
    return all_of<TeamMember>(s.query(members_of_team(), team));
}

Result<std::optional<std::int64_t>> post_team_line_in(Session& s, const Team& team, const std::optional<Uuid>& author,
                                                      std::string_view text, const json& meta) {
    if (!team.channel_id) return std::optional<std::int64_t>{};
    auto id = NUBO_TRY(s.query_scalar<std::int64_t>(kInsertLine, *team.channel_id, author, std::string(text), meta));
    auto event = events::NewEvent::make("channel.message")
                     .with_payload({
                         {"channel_id", core::to_string(*team.channel_id)},
                         {"channel", "#" + team.channel_name.value_or("team")},
                         {"message_id", id},
                         {"author", "Nubo"},
                         {"author_kind", "system"},
                         {"body", text},
                         {"team_id", core::to_string(team.id)},
                         {"quiet", true},
                     });
    event.agent_id = author;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return std::optional<std::int64_t>(id);
}

Result<std::vector<TeamContext>> teams_of_agent_in(Session& s, const Uuid& agent) {
    static const std::string sql = std::string(kTeamSelect) +
                                   " WHERE EXISTS (SELECT 1 FROM agent_team_members m WHERE m.team_id = t.id"
                                   " AND m.member_kind = 'agent' AND m.member_id = $1) ORDER BY t.created_at";
    std::vector<TeamContext> out;
    for (auto& team : NUBO_TRY(all_of<Team>(s.query(sql, agent)))) {
        auto members = NUBO_TRY(team_members_in(s, team.id));
        out.push_back(TeamContext{std::move(team), std::move(members)});
    }
    return out;
}

core::Task<Result<Team>> create_team(const world::WorldStore& store, Uuid owner, NewTeam request) {
    auto plan = co_await store.transact(plan_team_in, owner, request);
    if (!plan) co_return fail(std::move(plan).error());
    auto id = co_await store.transact(insert_team_in, owner, request, *plan);
    if (!id) co_return fail(std::move(id).error());
    auto team = co_await store.transact(get_team_in, *id);
    if (!team) co_return fail(std::move(team).error());
    if (!*team) co_return refuse(kVanished);
    auto members = co_await store.transact(team_members_in, *id);
    if (!members) co_return fail(std::move(members).error());
    auto text = announcement(**team, *members);
    json meta = {{"kind", "team_feed"}, {"team_id", core::to_string(*id)}, {"event", "team.created"}};
    std::optional<Uuid> no_author;
    auto posted = co_await store.transact(post_team_line_in, **team, no_author, text, meta);
    if (!posted) co_return fail(std::move(posted).error());
    co_return std::move(**team);
}

core::Task<Result<std::vector<TeamMember>>> add_team_members(const world::WorldStore& store, Uuid team,
                                                             std::vector<Uuid> agents, std::vector<Uuid> users) {
    auto read = co_await store.transact(get_team_in, team);
    if (!read) co_return fail(std::move(read).error());
    if (!*read) co_return refuse(kNoSuchTeam);
    auto added = co_await store.transact(add_members_in, **read, agents, users);
    if (!added) co_return fail(std::move(added).error());
    co_return co_await store.transact(team_members_in, team);
}

core::Task<Result<void>> delete_team(const world::WorldStore& store, Uuid team) {
    auto read = co_await store.transact(get_team_in, team);
    if (!read) co_return fail(std::move(read).error());
    if (!*read) co_return Result<void>{};
    co_return co_await store.transact(delete_team_in, **read);
}

core::Task<Result<void>> remove_team_members(const world::WorldStore& store, Uuid team, std::vector<Uuid> agents,
                                             std::vector<Uuid> users) {
    auto read = co_await store.transact(get_team_in, team);
    if (!read) co_return fail(std::move(read).error());
    if (!*read) co_return refuse(kNoSuchTeam);
    co_return co_await store.transact(remove_members_in, **read, agents, users);
}

Result<std::vector<Team>> teams_visible_to_in(Session& s, const Uuid& user) {
    static const std::string sql = std::string(kTeamSelect) + std::string(kVisibleCondition) + " ORDER BY lower(t.name)";
    return all_of<Team>(s.query(sql, user));
}

Result<std::optional<Team>> team_visible_to_in(Session& s, const Uuid& user, const Uuid& team) {
    static const std::string sql = std::string(kTeamSelect) + std::string(kVisibleCondition) + " AND t.id = $2";
    auto row = NUBO_TRY(s.query_opt(sql, user, team));
    if (!row) return std::optional<Team>{};
    return Team::from_row(*row);
}

core::Task<Result<Team>> update_team(const world::WorldStore& store, Uuid team, TeamEdit edit) {
    auto read = co_await store.transact(get_team_in, team);
    if (!read) co_return fail(std::move(read).error());
    if (!*read) co_return refuse(kNoSuchTeam);
    auto updated = co_await store.transact(update_team_in, **read, edit);
    if (!updated) co_return fail(std::move(updated).error());
    auto after = co_await store.transact(get_team_in, team);
    if (!after) co_return fail(std::move(after).error());
    if (!*after) co_return refuse(kNoSuchTeam);
    co_return std::move(**after);
}

core::Task<Result<std::vector<TeamDetail>>> team_details(const world::WorldStore& store, std::vector<Team> teams) {
    if (teams.empty()) co_return std::vector<TeamDetail>{};
    std::vector<Uuid> ids;
    for (const auto& t : teams) ids.push_back(t.id);
    static const std::string members_sql =
        std::string(kMemberSelect) + " WHERE m.team_id = ANY($1) ORDER BY m.team_id, m.member_kind, m.added_at";

    // The three reads run at once on their own connections; they need not share a snapshot.
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    std::optional<std::int64_t> no_bound;
    auto [order, e1, members, e2, quests, e3, costs] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, read_rows<TeamMember>(store, members_sql, ids, no_bound), asio::deferred),
            asio::co_spawn(ex, read_rows<TeamQuestRow>(store, std::string(kTeamQuests), ids, kQuestsShown),
                           asio::deferred),
            asio::co_spawn(ex, read_rows<TeamCost>(store, std::string(kTeamCosts), ids, no_bound), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (const auto& e : {e1, e2, e3})
        if (e) std::rethrow_exception(e);
    if (!members) co_return fail(std::move(members).error());
    if (!quests) co_return fail(std::move(quests).error());
    if (!costs) co_return fail(std::move(costs).error());

    std::map<Uuid, TeamDetail> by_team;
    for (auto& m : *members) by_team[m.team_id].members.push_back(std::move(m));
    for (auto& q : *quests) {
        auto& d = by_team[q.team_id];
        d.open_quests = q.open_quests;
        d.quests.push_back(std::move(q.quest));
    }
    for (const auto& c : *costs) {
        by_team[c.team_id].cost_today_usd = c.today;
        by_team[c.team_id].cost_week_usd = c.week;
    }
    std::vector<TeamDetail> out;
    for (auto& t : teams) {
        auto it = by_team.find(t.id);
        TeamDetail d = it == by_team.end() ? TeamDetail{} : it->second;
        d.team = std::move(t);
        out.push_back(std::move(d));
    }
    co_return out;
}

core::Task<Result<TeamDetail>> team_detail(const world::WorldStore& store, Team team) {
    std::vector<Team> one{std::move(team)};
    auto all = co_await team_details(store, std::move(one));
    if (!all) co_return fail(std::move(all).error());
    co_return std::move(all->front());
}

}  // namespace nubo::teams
