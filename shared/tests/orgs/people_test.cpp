// Resolving who a person is: joining the default organisation, settling the active organisation,
// and what a person without a live organisation gets.
#include "shared/src/orgs/people.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace nubo::orgs {
namespace {

using orgs::OrgRole;
using orgs::Role;

template <class T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class People : public ::testing::Test {
protected:
    void open(const std::string& url) {
        store_.emplace(nubo::testing::open_pool(url, 4));
        conn_.emplace(nubo::testing::open_conn(url));
        make_.emplace(*conn_);
    }
    void SetUp() override { open(nubo::testing::fresh_database()); }

    // As the role check asks: in a transaction of its own.
    orgs::Viewer resolve(const Uuid& user) {
        return must(nubo::testing::run_task(store_->transact(resolve_viewer_in, user)));
    }

    Uuid user(const std::string& email) { return make_->person({.email = core::to_string(core::new_uuid()) + email}); }
    Uuid org() { return make_->org(); }
    void join(const Uuid& o, const Uuid& u, const std::string& role, const std::string& day = "2020-01-01") {
        make_->member(o, u, role, core::parse_rfc3339(day + "T00:00:00Z"));
    }
    void suspend(const Uuid& o) { must(conn_->exec("UPDATE orgs SET suspended_at = NOW() WHERE id = $1", o)); }
    std::optional<Uuid> active_org(const Uuid& u) {
        return must(conn_->query_scalar<std::optional<Uuid>>("SELECT active_org_id FROM users WHERE id = $1", u));
    }
    std::int64_t count(const std::string& sql, const Uuid& u) {
        return must(conn_->query_scalar<std::int64_t>(sql, u));
    }

    std::optional<world::WorldStore> store_;
    std::optional<core::db::Conn> conn_;
    std::optional<nubo::testing::Factory> make_;
};

TEST_F(People, TheFirstPersonOwnsTheDefaultOrganisationAndLaterOnesAreGuests) {
    open(nubo::testing::another_database());
    must(conn_->exec("DELETE FROM org_members"));
    auto first = user("first@x.test");
    auto v = resolve(first);
    EXPECT_EQ(v.org_id, kDefaultOrg);
    EXPECT_EQ(v.org_role, OrgRole::owner);
    EXPECT_EQ(v.role, Role::admin);
    EXPECT_TRUE(v.instance_admin);
    EXPECT_EQ(active_org(first), kDefaultOrg);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_members cm JOIN channels c ON c.id = cm.channel_id "
                    "WHERE cm.member_id = $1 AND lower(c.name) = 'general'",
                    first),
              1);
    auto detail = must(conn_->query_scalar<nlohmann::json>(
        "SELECT detail FROM org_audit WHERE action = 'member.joined' AND target = $1::text", first));
    EXPECT_EQ(detail, nlohmann::json({{"role", "owner"}, {"via", "first"}}));

    auto second = user("second@x.test");
    auto w = resolve(second);
    EXPECT_EQ(w.org_role, OrgRole::guest);
    EXPECT_EQ(w.role, Role::read);
    EXPECT_FALSE(w.instance_admin);
    // Joining again changes nothing.
    must(nubo::testing::run_task(store_->transact(auto_join_in, second)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_members WHERE user_id = $1", second), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_audit WHERE target = $1::text", second), 1);
}

TEST_F(People, TheStoredActiveOrganisationHoldsWhileItIsLive) {
    auto person = user("p@x.test");
    auto older = org(), chosen = org();
    join(older, person, "guest", "2020-01-01");
    join(chosen, person, "member", "2021-01-01");
    must(conn_->exec("UPDATE users SET active_org_id = $2 WHERE id = $1", person, chosen));
    auto v = resolve(person);
    EXPECT_EQ(v.org_id, chosen);
    EXPECT_EQ(v.role, Role::write);

    // Once it is suspended the person moves to the oldest live one, and that is stored.
    suspend(chosen);
    auto w = resolve(person);
    EXPECT_EQ(w.org_id, older);
    EXPECT_EQ(w.role, Role::read);
    EXPECT_EQ(active_org(person), older);
}

TEST_F(People, TiesGoToTheSmallerOrganisationId) {
    auto person = user("t@x.test");
    auto a = org(), b = org();
    join(a, person, "admin", "2020-01-01");
    join(b, person, "admin", "2020-01-01");
    EXPECT_EQ(resolve(person).org_id, std::min(a, b));
}

TEST_F(People, NoLiveOrganisationMeansTheLowestLevel) {
    auto stranger = core::new_uuid();
    auto v = resolve(stranger);
    EXPECT_FALSE(v.org_id);
    EXPECT_EQ(v.role, Role::view);
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_members WHERE user_id = $1", stranger), 0);

    // A membership only in a suspended organisation keeps the person from being joined anywhere.
    auto person = user("s@x.test");
    auto gone = org();
    join(gone, person, "owner");
    suspend(gone);
    auto w = resolve(person);
    EXPECT_FALSE(w.org_id);
    EXPECT_FALSE(w.org_role);
    EXPECT_EQ(w.role, Role::view);
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_members WHERE user_id = $1", person), 1);
}

TEST_F(People, DisplayNameIsTheNameElseTheWholeEmail) {
    auto named = make_->person({.name = "Ann Lee", .email = "ann@x.test"});
    auto unnamed = make_->person({.email = "bo@x.test"});
    auto shown = [&](const Uuid& u) { return must(user_display_name_in(*conn_, u)); };
    EXPECT_EQ(shown(named), "Ann Lee");
    EXPECT_EQ(shown(unnamed), "bo@x.test");
    EXPECT_EQ(shown(core::new_uuid()), std::nullopt);
}

}  // namespace
}  // namespace nubo::orgs
