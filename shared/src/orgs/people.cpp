#include "shared/src/orgs/people.hpp"

#include "core/db/session.hpp"
#include "shared/src/orgs/members.hpp"

#include <string_view>

namespace nubo::orgs {

namespace {

constexpr std::string_view kLiveMemberships = R"sql(
    SELECT m.org_id, m.role FROM org_members m JOIN orgs o ON o.id = m.org_id AND o.suspended_at IS NULL
     WHERE m.user_id = $1 ORDER BY m.joined_at, m.org_id)sql";

constexpr std::string_view kRoleInOrg = R"sql(
    SELECT m.role FROM org_members m JOIN orgs o ON o.id = m.org_id AND o.suspended_at IS NULL
     WHERE m.org_id = $1 AND m.user_id = $2)sql";

constexpr std::string_view kActiveOrg = "SELECT world_active_org($1)";

// One installation-wide lock: two first sign-ins cannot both become owner.
constexpr std::string_view kAutoJoinLock = "world_org_auto_join";
constexpr std::string_view kHasMembership = "SELECT EXISTS (SELECT 1 FROM org_members WHERE user_id = $1)";
constexpr std::string_view kOrgLive = "SELECT EXISTS (SELECT 1 FROM orgs WHERE id = $1 AND suspended_at IS NULL)";
// The local user that every database is seeded with, owner of the default organisation, is no
// one who signed in: were it counted, the first person to sign in would never become owner.
constexpr std::string_view kAnyoneSignedIn = "SELECT EXISTS (SELECT 1 FROM org_members WHERE user_id <> $1)";
constexpr std::string_view kMakeInstanceAdmin = "UPDATE users SET instance_admin = TRUE WHERE id = $1";
constexpr std::string_view kSetActiveOrg = "UPDATE users SET active_org_id = $2 WHERE id = $1";

constexpr std::string_view kUserOrgState = "SELECT active_org_id, instance_admin FROM users WHERE id = $1";
constexpr std::string_view kInstanceAdmin = "SELECT instance_admin FROM users WHERE id = $1";
// Moving to another organisation brings along the main agent chosen there.
constexpr std::string_view kMoveToOrg = R"sql(
    UPDATE users SET active_org_id = $2,
           main_agent_id = COALESCE((SELECT main_agent_id FROM org_members WHERE org_id = $2 AND user_id = $1),
                                    main_agent_id)
     WHERE id = $1)sql";

constexpr std::string_view kPeople = R"sql(
    SELECT u.id, u.name, u.email, world_ladder_role(m.role) AS world_role, av.updated_at AS avatar_at
      FROM org_members m JOIN users u ON u.id = m.user_id
      LEFT JOIN user_avatars av ON av.user_id = u.id
     WHERE m.org_id = $1
     ORDER BY u.name NULLS LAST, u.email)sql";

}  // namespace

Result<std::vector<Membership>> live_memberships_in(core::db::Session& s, const Uuid& user) {
    auto rows = NUBO_TRY(s.query(kLiveMemberships, user));
    std::vector<Membership> out;
    out.reserve(rows.size());
    for (auto row : rows)
        if (auto role = parse_org_role(row.get<std::string>("role")))
            out.push_back(Membership{row.get<Uuid>("org_id"), *role});
    return out;
}

Result<std::optional<OrgRole>> role_in_org_in(core::db::Session& s, const std::optional<Uuid>& org,
                                              const Uuid& user) {
    if (!org) return std::optional<OrgRole>{};
    auto row = NUBO_TRY(s.query_opt(kRoleInOrg, *org, user));
    if (!row) return std::optional<OrgRole>{};
    return parse_org_role(row->get<std::string>("role"));
}

Result<bool> is_org_member_in(core::db::Session& s, const Uuid& org, const Uuid& user) {
    return NUBO_TRY(role_in_org_in(s, org, user)).has_value();
}

Result<std::optional<Uuid>> active_org_in(core::db::Session& s, const Uuid& user) {
    return s.query_scalar<std::optional<Uuid>>(kActiveOrg, user);
}

Result<void> auto_join_in(core::db::Session& s, const Uuid& user) {
    NUBO_TRY(s.advisory_xact_lock(kAutoJoinLock));
    if (NUBO_TRY(s.query_scalar<bool>(kHasMembership, user))) return {};
    if (!NUBO_TRY(s.query_scalar<bool>(kOrgLive, kDefaultOrg))) return {};
    bool first = !NUBO_TRY(s.query_scalar<bool>(kAnyoneSignedIn, core::nil_uuid()));
    auto role = first ? OrgRole::owner : OrgRole::guest;
    NUBO_TRY(add_member_in(s, kDefaultOrg, user, role, std::nullopt, first ? "first" : "default"));
    if (first) NUBO_TRY(s.exec(kMakeInstanceAdmin, user));
    NUBO_TRY(s.exec(kSetActiveOrg, user, kDefaultOrg));
    return {};
}

Result<Viewer> resolve_viewer_in(core::db::Session& s, const Uuid& user) {
    auto state = NUBO_TRY(s.query_opt(kUserOrgState, user));
    if (!state) return Viewer::without_org(user, false);
    auto active_org = state->get_opt<Uuid>("active_org_id");
    bool admin = state->get<bool>("instance_admin");
    auto memberships = NUBO_TRY(live_memberships_in(s, user));
    if (memberships.empty()) {
        NUBO_TRY(auto_join_in(s, user));
        memberships = NUBO_TRY(live_memberships_in(s, user));
        // The auto-join may just have made this person the first owner.
        if (!admin) admin = NUBO_TRY(s.query_scalar<bool>(kInstanceAdmin, user));
    }
    if (memberships.empty()) return Viewer::without_org(user, admin);

    const Membership* chosen = &memberships.front();
    if (active_org)
        for (const auto& m : memberships)
            if (m.org_id == *active_org) {
                chosen = &m;
                break;
            }
    if (active_org != chosen->org_id) NUBO_TRY(s.exec(kMoveToOrg, user, chosen->org_id));
    return Viewer::in_org(user, chosen->org_id, chosen->role, admin);
}

Result<std::vector<Person>> people_in(core::db::Session& s, const Uuid& org) {
    auto rows = NUBO_TRY(s.query(kPeople, org));
    std::vector<Person> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(Person::from_row(row));
    return out;
}

}  // namespace nubo::orgs
