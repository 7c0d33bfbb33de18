#include "shared/src/world/people.hpp"

#include "core/db/pool.hpp"
#include "shared/src/orgs/members.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::world {

namespace {

constexpr std::string_view kLiveMemberships =
    "SELECT m.org_id, m.role FROM org_members m JOIN orgs o ON o.id = m.org_id AND o.suspended_at IS NULL\n"
    "WHERE m.user_id = $1 ORDER BY m.joined_at, m.org_id";

Result<std::vector<Membership>> live_memberships_on(core::db::Session& s, const Uuid& user) {
    auto rows = NUBO_TRY(s.query(kLiveMemberships, user));
    std::vector<Membership> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back({row.get<Uuid>("org_id"), row.get<std::string>("role")});
    return out;
}

struct UserOrgState {
    std::optional<Uuid> active_org;
    bool instance_admin = false;
    std::vector<Membership> memberships;
};

}  // namespace

core::Task<Result<std::vector<Membership>>> live_memberships(const WorldStore& store, Uuid user) {
    co_return co_await store.pool().with([&](core::db::Conn& conn) { return live_memberships_on(conn, user); });
}

core::Task<Result<void>> auto_join(const WorldStore& store, Uuid user) {
    co_return co_await store.pool().transact([&](core::db::Tx& tx) -> Result<void> {
        // One installation-wide lock: two first sign-ins cannot both become owner.
        NUBO_TRY(tx.advisory_xact_lock(std::string_view("world_org_auto_join")));
        if (NUBO_TRY(tx.query_scalar<bool>("SELECT EXISTS (SELECT 1 FROM org_members WHERE user_id = $1)", user)))
            return {};
        if (!NUBO_TRY(tx.query_scalar<bool>("SELECT EXISTS (SELECT 1 FROM orgs WHERE id = $1 AND suspended_at IS NULL)",
                                            kDefaultOrg)))
            return {};
        bool first = !NUBO_TRY(tx.query_scalar<bool>("SELECT EXISTS (SELECT 1 FROM org_members)"));
        auto role = first ? orgs::OrgRole::owner : orgs::OrgRole::guest;
        NUBO_TRY(orgs::add_member(tx, kDefaultOrg, user, role, std::nullopt, first ? "first" : "default"));
        if (first) NUBO_TRY(tx.exec("UPDATE users SET instance_admin = TRUE WHERE id = $1", user));
        NUBO_TRY(tx.exec("UPDATE users SET active_org_id = $2 WHERE id = $1", user, kDefaultOrg));
        return {};
    });
}

core::Task<Result<orgs::Viewer>> resolve_viewer(const WorldStore& store, Uuid user) {
    auto read = co_await store.pool().with([&](core::db::Conn& conn) -> Result<std::optional<UserOrgState>> {
        auto row = NUBO_TRY(conn.query_opt("SELECT active_org_id, instance_admin FROM users WHERE id = $1", user));
        if (!row) return std::optional<UserOrgState>{};
        UserOrgState state{row->get_opt<Uuid>("active_org_id"), row->get<bool>("instance_admin"), {}};
        state.memberships = NUBO_TRY(live_memberships_on(conn, user));
        return std::optional<UserOrgState>(std::move(state));
    });
    if (!read) co_return std::unexpected(std::move(read).error());
    if (!*read) co_return orgs::Viewer::without_org(user, false);
    auto state = std::move(**read);

    if (state.memberships.empty()) {
        auto joined = co_await auto_join(store, user);
        if (!joined) co_return std::unexpected(std::move(joined).error());
    }

    co_return co_await store.pool().with([&](core::db::Conn& conn) -> Result<orgs::Viewer> {
        if (state.memberships.empty()) state.memberships = NUBO_TRY(live_memberships_on(conn, user));
        // The auto-join may just have made this person the first owner.
        bool admin = state.instance_admin ||
                     NUBO_TRY(conn.query_scalar<bool>("SELECT instance_admin FROM users WHERE id = $1", user));
        if (state.memberships.empty()) return orgs::Viewer::without_org(user, admin);

        const Membership* chosen = &state.memberships.front();
        for (const auto& m : state.memberships)
            if (state.active_org && m.org_id == *state.active_org) {
                chosen = &m;
                break;
            }
        if (!state.active_org || *state.active_org != chosen->org_id)
            NUBO_TRY(conn.exec("UPDATE users SET active_org_id = $2,\n"
                               "main_agent_id = COALESCE((SELECT main_agent_id FROM org_members WHERE org_id = $2 "
                               "AND user_id = $1), main_agent_id)\n"
                               "WHERE id = $1",
                               user, chosen->org_id));
        return orgs::Viewer::in_org(user, chosen->org_id, chosen->role, admin);
    });
}

core::Task<Result<std::vector<orgs::Person>>> people_in(const WorldStore& store, Uuid org) {
    co_return co_await store.pool().with([&](core::db::Conn& conn) -> Result<std::vector<orgs::Person>> {
        auto rows = NUBO_TRY(conn.query(
            "SELECT u.id, u.name, u.email, world_ladder_role(m.role) AS world_role, av.updated_at AS avatar_at "
            "FROM org_members m JOIN users u ON u.id = m.user_id LEFT JOIN user_avatars av ON av.user_id = u.id "
            "WHERE m.org_id = $1 ORDER BY u.name NULLS LAST, u.email",
            org));
        std::vector<orgs::Person> out;
        out.reserve(rows.size());
        for (auto row : rows) out.push_back(orgs::Person::from_row(row));
        return out;
    });
}

}  // namespace nubo::world
