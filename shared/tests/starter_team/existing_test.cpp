// What of a starter team exists: the main agent by membership, recorded seats whose agents are
// still the person's, and the recorded team only while it exists.
#include "shared/src/starter_team/existing.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::starter_team {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

class StarterExisting : public RecordTest {
protected:
    Uuid org_ = make_.org();
    Uuid owner_ = user("Olga");
    void SetUp() override { make_.member(org_, owner_, "member"); }
};

TEST_F(StarterExisting, SeatsTeamAndRule) {
    auto coder = make_.agent({.owner = owner_, .org = org_});
    auto moved = make_.agent({.owner = make_.person({}), .org = org_});
    auto team = scalar<Uuid>("INSERT INTO agent_teams (owner_user_id, name, slug) VALUES ($1, 'T', 't') RETURNING id",
                             owner_);
    auto rule = scalar<Uuid>("INSERT INTO world_rules (user_id, body) VALUES ($1, 'r') RETURNING id", owner_);
    exec("INSERT INTO starter_team_seats (owner_user_id, org_key, seat, agent_id) VALUES ($1, $2, 'coder-2', $3),"
         " ($1, $2, 'reviewer', $4)",
         owner_, org_, coder, moved);
    exec("INSERT INTO starter_teams (owner_user_id, org_key, rule_id, team_id) VALUES ($1, $2, $3, $4)", owner_, org_,
         rule, team);

    auto found = ok(starter_existing_in(db_, owner_, org_));
    ASSERT_EQ(found.seats.size(), 1u) << "a seat whose agent moved to someone else is gone";
    EXPECT_EQ(found.seats[0].key, "coder-2");
    EXPECT_EQ(found.seats[0].job, "coder");
    EXPECT_EQ(found.team_id, team);

    exec("DELETE FROM agent_teams WHERE id = $1", team);
    auto after = ok(starter_existing_in(db_, owner_, org_));
    EXPECT_TRUE(after.found);
    EXPECT_EQ(after.rule_id, rule);
    EXPECT_FALSE(after.team_id);

    auto none = ok(starter_existing_in(db_, owner_, std::nullopt));
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.seats.empty());
    EXPECT_EQ(seat_job("reviewer"), "reviewer");
}

TEST_F(StarterExisting, MainAgentByMembershipWhileStillTheirs) {
    auto by_membership = make_.agent({.owner = owner_, .org = org_});
    auto own = make_.agent({.owner = owner_, .org = org_});
    exec("UPDATE org_members SET main_agent_id = $1 WHERE user_id = $2 AND org_id = $3", by_membership, owner_, org_);
    exec("UPDATE users SET main_agent_id = $1 WHERE id = $2", own, owner_);
    EXPECT_EQ(ok(starter_main_in(db_, owner_, org_))->id, by_membership);
    EXPECT_EQ(ok(starter_main_in(db_, owner_, std::nullopt))->id, own);
    EXPECT_FALSE(ok(starter_main_in(db_, owner_, make_.org())));
    auto other = make_.person({});
    make_.member(org_, other, "member");
    exec("UPDATE agent_profiles SET owner_user_id = $1 WHERE id = $2", other, by_membership);
    EXPECT_FALSE(ok(starter_main_in(db_, owner_, org_)));
}

}  // namespace
}  // namespace nubo::starter_team
