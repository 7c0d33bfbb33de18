#include "shared/src/orgs/people.hpp"

#include "core/db/session.hpp"
#include "shared/src/orgs/members.hpp"

#include <string_view>

namespace nubo::orgs {

namespace {

constexpr std::string_view kLiveMemberships = R"sql(
    SELECT m.org_id, m.role FROM org_members m JOIN orgs o ON o.id = m.org_id AND o.suspended_at IS NULL
     WHERE m.user_id = $1 ORDER BY m.joined_at, m.org_id)sql";

// One installation-wide lock: two first sign-ins cannot both become owner.
constexpr std::string_view kAutoJoinLock = "world_org_auto_join";
constexpr std::string_view kHasMembership = "SELECT EXISTS (SELECT 1 FROM org_members WHERE user_id = $1)";
constexpr std::string_view kOrgLive = "SELECT EXISTS (SELECT 1 FROM orgs WHERE id = $1 AND suspended_at IS NULL)";
constexpr std::string_view kAnyMember = "SELECT EXISTS (SELECT 1 FROM org_members)";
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

constexpr std::string_view kOrgMembers = R"sql(
    SELECT u.id, u.name, u.email, world_ladder_role(m.role) AS world_role, av.updated_at AS avatar_at
      FROM org_members m JOIN users u ON u.id = m.user_id LEFT JOIN user_avatars av ON av.user_id = u.id
     WHERE m.org_id = $1 ORDER BY u.name NULLS LAST, u.email)sql";

constexpr std::string_view kUserExists = "SELECT EXISTS (SELECT 1 FROM users WHERE id = $1)";
constexpr std::string_view kDisplayName = "SELECT COALESCE(name, email) AS shown FROM users WHERE id = $1";

}  // namespace

Membership Membership::from_row(const core::db::Row& row) {
    return {row.get<Uuid>("org_id"), row.get<std::string>("role")};
}

Result<std::vector<Membership>> live_memberships_in(core::db::Session& s, const Uuid& user) {
    auto rows = NUBO_TRY(s.query(kLiveMemberships, user));
    std::vector<Membership> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(Membership::from_row(row));
    return out;
}

Result<void> auto_join_in(core::db::Session& s, const Uuid& user) {
    NUBO_TRY(s.advisory_xact_lock(kAutoJoinLock));
    if (NUBO_TRY(s.query_scalar<bool>(kHasMembership, user))) return {};
    if (!NUBO_TRY(s.query_scalar<bool>(kOrgLive, kDefaultOrg))) return {};
    bool first = !NUBO_TRY(s.query_scalar<bool>(kAnyMember));
    auto role = first ? orgs::OrgRole::owner : orgs::OrgRole::guest;
    NUBO_TRY(orgs::add_member_in(s, kDefaultOrg, user, role, std::nullopt, first ? "first" : "default"));
    if (first) NUBO_TRY(s.exec(kMakeInstanceAdmin, user));
    NUBO_TRY(s.exec(kSetActiveOrg, user, kDefaultOrg));
    return {};
}

Result<orgs::Viewer> resolve_viewer_in(core::db::Session& s, const Uuid& user) {
    auto state = NUBO_TRY(s.query_opt(kUserOrgState, user));
    if (!state) return orgs::Viewer::without_org(user, false);
    auto active_org = state->get_opt<Uuid>("active_org_id");
    bool admin = state->get<bool>("instance_admin");
    auto memberships = NUBO_TRY(live_memberships_in(s, user));
    if (memberships.empty()) {
        NUBO_TRY(auto_join_in(s, user));
        memberships = NUBO_TRY(live_memberships_in(s, user));
        // The auto-join may just have made this person the first owner.
        admin = NUBO_TRY(s.query_scalar<bool>(kInstanceAdmin, user));
    }
    if (memberships.empty()) return orgs::Viewer::without_org(user, admin);

    const Membership* chosen = &memberships.front();
    for (const auto& m : memberships)
        if (active_org && m.org_id == *active_org) {
            chosen = &m;
            break;
        }
    if (!active_org || *active_org != chosen->org_id) NUBO_TRY(s.exec(kMoveToOrg, user, chosen->org_id));
    return orgs::Viewer::in_org(user, chosen->org_id, chosen->role, admin);
}

Result<std::vector<orgs::Person>> org_members_in(core::db::Session& s, const Uuid& org) {
    auto rows = NUBO_TRY(s.query(kOrgMembers, org));
    std::vector<orgs::Person> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(orgs::Person::from_row(row));
    return out;
}

Result<bool> user_exists_in(core::db::Session& s, const Uuid& user) { return s.query_scalar<bool>(kUserExists, user); }

Result<std::optional<std::string>> user_display_name_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kDisplayName, user));
    if (!row) return std::optional<std::string>();
    return row->try_get<std::optional<std::string>>("shown");
}

}  // namespace nubo::orgs
