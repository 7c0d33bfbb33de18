// Picking one of a person's own agents by a short reference, and the kit-item reads.
#include "shared/src/roster/staffing.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;

class Staffing : public testing::record_test::RecordTest {
protected:
    Uuid pat_ = user("Pat");
    Uuid oz_ = user("Oz");
    Uuid org_ = make_.org();
    Uuid ada_ = make_.agent({.owner = pat_, .org = org_, .name = "Ada", .slug = "ada"});
    Uuid bea_ = make_.agent({.owner = pat_, .org = org_, .name = "Bea", .slug = "bea"});
    Uuid ozzy_ = make_.agent({.owner = oz_, .org = org_, .name = "Ozzy", .slug = "ozzy"});

    std::string refusal(std::string_view reference) {
        auto found = staff_agent_in(db_, pat_, reference);
        return found ? "found " + found->slug : found.error().message();
    }
};

TEST_F(Staffing, StaffAgentTakesOnlyTheOwnersAgents) {
    auto prefix = core::to_string(bea_).substr(0, 8);
    std::ranges::transform(prefix, prefix.begin(), ::toupper);
    EXPECT_EQ(ok(staff_agent_in(db_, pat_, prefix)).id, bea_);
    EXPECT_EQ(ok(staff_agent_in(db_, pat_, " @@ADA ")).id, ada_);
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ('old-bea', $1)", bea_);
    EXPECT_EQ(ok(staff_agent_in(db_, pat_, "Old-Bea")).id, bea_);
    exec("UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1", ada_);
    EXPECT_EQ(ok(staff_agent_in(db_, pat_, "ada")).id, ada_);

    auto ozzy_prefix = core::to_string(ozzy_).substr(0, 8);
    for (std::string reference : {std::string("%"), std::string("_"), std::string("@"), std::string(""), ozzy_prefix})
        EXPECT_EQ(refusal(reference), "no agent of your person called " + (reference == "@" ? std::string() : reference) +
                                          "; a character can only be staffed by one of their own agents")
            << reference;
}

TEST_F(Staffing, Coaches) {
    EXPECT_EQ(ok(find_coach_in(db_, pat_, org_, "@BEA")), bea_);
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ('old-bea', $1)", bea_);
    auto refused = find_coach_in(db_, pat_, org_, "Old-Bea");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "No agent of yours is called old-bea. The coach must be one of your own agents.");

    exec("UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1", ada_);
    EXPECT_FALSE(find_coach_in(db_, pat_, org_, "ada"));
    EXPECT_FALSE(ok(owned_coach_in(db_, ada_, pat_, org_)));
    EXPECT_TRUE(ok(owned_coach_in(db_, bea_, pat_, org_)));
    EXPECT_FALSE(ok(owned_coach_in(db_, bea_, pat_, std::nullopt)));
    EXPECT_FALSE(ok(owned_coach_in(db_, ozzy_, pat_, org_)));

    exec("UPDATE agent_profiles SET paused_reason = 'tired' WHERE id = $1", bea_);
    auto coaches = ok(practice_coaches_in(db_, pat_, org_));
    ASSERT_EQ(coaches.size(), 1u);
    EXPECT_EQ(coaches[0].id, bea_);
    EXPECT_EQ(coaches[0].paused_reason, "tired");
    EXPECT_TRUE(ok(practice_coaches_in(db_, pat_, make_.org())).empty());
}

TEST_F(Staffing, KitItems) {
    EXPECT_EQ(ok(free_kit_name_in(db_, KitTable::skills, "notes")), "notes");
    exec("INSERT INTO world_skills (name, description, body, scope, created_by, org_id) "
         "SELECT n, '', '', 'agent', $1, $2 FROM unnest('{notes,notes-2,notes-3,Notes}'::text[]) n",
         pat_, org_);
    EXPECT_EQ(ok(free_kit_name_in(db_, KitTable::skills, "notes")), "notes-4");
    EXPECT_EQ(ok(free_kit_name_in(db_, KitTable::mcp_servers, "notes")), "notes");
    exec("INSERT INTO world_skills (name, description, body, scope, org_id) "
         "SELECT 'notes-' || i, '', '', 'agent', $1 FROM generate_series(4, 49) i",
         org_);
    auto full = free_kit_name_in(db_, KitTable::skills, "notes");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "no free name for notes");

    auto skill = scalar<Uuid>("SELECT id FROM world_skills WHERE name = 'notes'");
    auto creator = ok(kit_creator_in(db_, skill, KitTable::skills));
    ASSERT_TRUE(creator);
    EXPECT_EQ(creator->scope, "agent");
    EXPECT_EQ(creator->created_by, pat_);
    EXPECT_FALSE(ok(kit_creator_in(db_, skill, KitTable::mcp_servers)));
}

}  // namespace
}  // namespace nubo::roster
