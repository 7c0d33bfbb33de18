// Who a person is in the world: joining the default organisation, settling the active
// organisation, a person's role in one organisation, and the people of an organisation.
#include "shared/src/orgs/people.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <barrier>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nubo::orgs {
namespace {

template <class T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class People : public ::testing::Test {
protected:
    void open(const std::string& url) {
        url_ = url;
        store_.emplace(nubo::testing::open_pool(url, 4));
        conn_.emplace(nubo::testing::open_conn(url));
        make_.emplace(*conn_);
    }
    void SetUp() override { open(nubo::testing::fresh_database()); }

    // As the role check asks: in a transaction of its own.
    Viewer resolve(const Uuid& user) {
        return must(nubo::testing::run_task(store_->transact(resolve_viewer_in, user)));
    }

    Uuid user(const std::string& email) { return make_->person({.email = core::to_string(core::new_uuid()) + email}); }
    Uuid org() { return make_->org(); }
    void join(const Uuid& o, const Uuid& u, const std::string& role, const std::string& day = "2020-01-01") {
        make_->member(o, u, role, core::parse_rfc3339(day + "T00:00:00Z"));
    }
    void suspend(const Uuid& o) { must(conn_->exec("UPDATE orgs SET suspended_at = NOW() WHERE id = $1", o)); }
    template <class T>
    T scalar(const std::string& sql, const Uuid& u) {
        return must(conn_->query_scalar<T>(sql, u));
    }
    std::optional<Uuid> active_org(const Uuid& u) {
        return scalar<std::optional<Uuid>>("SELECT active_org_id FROM users WHERE id = $1", u);
    }
    std::int64_t count(const std::string& sql, const Uuid& u) { return scalar<std::int64_t>(sql, u); }

    std::string url_;
    std::optional<world::WorldStore> store_;
    std::optional<core::db::Conn> conn_;
    std::optional<nubo::testing::Factory> make_;
};

// The database comes with its local user as owner of the default organisation; that is nobody who
// signed in, so the first person to sign in still becomes the owner.
TEST_F(People, TheFirstPersonOwnsTheDefaultOrganisationAndLaterOnesAreGuests) {
    open(nubo::testing::another_database());
    // Any letter case makes the general channel.
    must(conn_->exec("UPDATE channels SET name = 'General' WHERE org_id = $1 AND name = 'general'", kDefaultOrg));
    auto first = user("first@x.test");
    auto v = resolve(first);
    EXPECT_EQ(v.org_id, kDefaultOrg);
    EXPECT_EQ(v.org_role, OrgRole::owner);
    EXPECT_EQ(v.role, Role::admin);
    EXPECT_TRUE(v.instance_admin);
    EXPECT_EQ(active_org(first), kDefaultOrg);
    EXPECT_TRUE(scalar<bool>("SELECT instance_admin FROM users WHERE id = $1", first));
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_members cm JOIN channels c ON c.id = cm.channel_id "
                    "WHERE cm.member_id = $1 AND cm.member_kind = 'user' AND c.name = 'General'",
                    first),
              1);
    auto audit = must(conn_->query_one(
        "SELECT detail, actor_user_id, org_id FROM org_audit WHERE action = 'member.joined' AND target = $1::text",
        first));
    EXPECT_EQ(audit.get<nlohmann::json>("detail"), nlohmann::json({{"role", "owner"}, {"via", "first"}}));
    EXPECT_EQ(audit.get<Uuid>("actor_user_id"), first);
    EXPECT_EQ(audit.get<Uuid>("org_id"), kDefaultOrg);

    auto second = user("second@x.test");
    auto w = resolve(second);
    EXPECT_EQ(w.org_role, OrgRole::guest);
    EXPECT_EQ(w.role, Role::read);
    EXPECT_FALSE(w.instance_admin);
    EXPECT_EQ(scalar<nlohmann::json>("SELECT detail FROM org_audit WHERE target = $1::text", second),
              nlohmann::json({{"role", "guest"}, {"via", "default"}}));
    // Resolving and joining again write nothing more.
    resolve(second);
    must(nubo::testing::run_task(store_->transact(auto_join_in, second)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_members WHERE user_id = $1", second), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_audit WHERE target = $1::text", second), 1);
}

TEST_F(People, PeopleSigningInAtOnceMakeExactlyOneOwner) {
    open(nubo::testing::another_database());
    constexpr int kPeople = 6;
    std::vector<Uuid> people;
    for (int i = 0; i < kPeople; ++i) people.push_back(user("at-once@x.test"));
    std::barrier start(kPeople);
    std::vector<std::optional<Viewer>> views(kPeople);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPeople; ++i)
        threads.emplace_back([&, i] {
            auto conn = nubo::testing::open_conn(url_);
            start.arrive_and_wait();
            auto v = conn.transaction([&](core::db::Tx& tx) { return resolve_viewer_in(tx, people[i]); });
            if (v) views[i] = *v;
        });
    for (auto& t : threads) t.join();
    int owners = 0;
    for (const auto& v : views) {
        ASSERT_TRUE(v);
        EXPECT_EQ(v->org_id, kDefaultOrg);
        owners += v->org_role == OrgRole::owner;
    }
    EXPECT_EQ(owners, 1);
    EXPECT_EQ(must(conn_->query_scalar<std::int64_t>("SELECT COUNT(*) FROM users WHERE instance_admin AND id <> $1",
                                                     core::nil_uuid())),
              1);
}

TEST_F(People, NobodyJoinsASuspendedOrMissingDefaultOrganisation) {
    open(nubo::testing::another_database());
    suspend(kDefaultOrg);
    auto person = user("late@x.test");
    auto v = resolve(person);
    EXPECT_FALSE(v.org_id);
    EXPECT_EQ(v.role, Role::view);
    EXPECT_EQ(count("SELECT COUNT(*) FROM org_members WHERE user_id = $1", person), 0);
    EXPECT_EQ(active_org(person), std::nullopt);
}

TEST_F(People, TheStoredActiveOrganisationHoldsWhileItIsLive) {
    auto person = user("p@x.test");
    auto older = org(), chosen = org();
    join(older, person, "guest", "2020-01-01");
    join(chosen, person, "member", "2021-01-01");
    auto there = make_->agent({.owner = person, .org = older});
    must(conn_->exec("UPDATE org_members SET main_agent_id = $2 WHERE org_id = $1 AND user_id = $3", older, there,
                     person));
    must(conn_->exec("UPDATE users SET active_org_id = $2 WHERE id = $1", person, chosen));
    auto v = resolve(person);
    EXPECT_EQ(v.org_id, chosen);
    EXPECT_EQ(v.org_role, OrgRole::member);
    EXPECT_EQ(v.role, Role::write);
    EXPECT_EQ(scalar<std::optional<Uuid>>("SELECT main_agent_id FROM users WHERE id = $1", person), std::nullopt);

    // Once it is suspended the person moves to the oldest live one, and that is stored together
    // with the main agent of that membership.
    suspend(chosen);
    auto w = resolve(person);
    EXPECT_EQ(w.org_id, older);
    EXPECT_EQ(w.role, Role::read);
    EXPECT_EQ(active_org(person), older);
    EXPECT_EQ(scalar<std::optional<Uuid>>("SELECT main_agent_id FROM users WHERE id = $1", person), there);
    EXPECT_EQ(must(role_in_org_in(*conn_, chosen, person)), std::nullopt);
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
    EXPECT_FALSE(v.instance_admin);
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

TEST_F(People, RoleMembershipAndActiveOrganisation) {
    auto person = user("r@x.test");
    auto live = org(), suspended = org(), left = org();
    join(live, person, "admin");
    join(suspended, person, "owner");
    suspend(suspended);
    EXPECT_EQ(must(role_in_org_in(*conn_, live, person)), OrgRole::admin);
    EXPECT_EQ(must(role_in_org_in(*conn_, suspended, person)), std::nullopt);
    EXPECT_EQ(must(role_in_org_in(*conn_, left, person)), std::nullopt);
    EXPECT_EQ(must(role_in_org_in(*conn_, std::nullopt, person)), std::nullopt);
    EXPECT_TRUE(must(is_org_member_in(*conn_, live, person)));
    EXPECT_FALSE(must(is_org_member_in(*conn_, suspended, person)));

    must(conn_->exec("UPDATE users SET active_org_id = $2 WHERE id = $1", person, live));
    EXPECT_EQ(must(active_org_in(*conn_, person)), live);
    // An organisation the person has left is no longer theirs.
    must(conn_->exec("UPDATE users SET active_org_id = $2 WHERE id = $1", person, left));
    EXPECT_EQ(must(active_org_in(*conn_, person)), std::nullopt);
    EXPECT_EQ(must(active_org_in(*conn_, core::new_uuid())), std::nullopt);
}

TEST_F(People, PeopleAreListedByNameWithTheirAccessLevel) {
    auto o = org();
    auto zed = make_->person({.name = "Zed", .email = "z@x.test"});
    auto nameless = make_->person({.email = "a@x.test"});
    auto ann = make_->person({.name = "Ann", .email = "ann@x.test"});
    join(o, zed, "owner");
    join(o, nameless, "member");
    join(o, ann, "guest");
    must(conn_->exec("INSERT INTO user_avatars (user_id, mime, bytes, updated_at) "
                     "VALUES ($1, 'image/png', '\\x00', '2024-01-01T00:00:00Z')",
                     ann));
    suspend(o);  // the list does not ask whether the organisation is live
    auto people = must(people_in(*conn_, o));
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(people[0].id, ann);
    EXPECT_EQ(people[0].world_role, "read");
    EXPECT_EQ(people[0].avatar_at, core::parse_rfc3339("2024-01-01T00:00:00Z"));
    EXPECT_EQ(people[1].id, zed);
    EXPECT_EQ(people[1].world_role, "admin");
    EXPECT_FALSE(people[1].avatar_at);
    EXPECT_EQ(people[2].id, nameless);
    EXPECT_EQ(people[2].world_role, "write");
}

}  // namespace
}  // namespace nubo::orgs
