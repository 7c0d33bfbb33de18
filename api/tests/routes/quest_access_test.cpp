// Who may act on a quest through the world routes: the organisation fence first, then the admin,
// the quest's own person, and writers on a public agent or their own.
#include "api/src/routes/world/quest_access.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

using namespace nubo;

TEST(QuestAccess, OrganisationFenceThenRoleAndAgent) {
    nubo::testing::TestWorld world;
    auto& make = world.make;
    auto acme = make.org(), other = make.org();
    auto ann = make.person(), bob = make.person(), cat = make.person();
    for (const auto& p : {ann, bob, cat}) make.member(acme, p, "member");
    auto public_agent = make.agent({.owner = bob, .org = acme, .visibility = "public"});
    auto bobs_private = make.agent({.owner = bob, .org = acme});
    auto foreign_agent = make.agent({.owner = bob, .org = other, .visibility = "public"});
    auto quest = [&](const Uuid& person, std::optional<Uuid> agent) {
        auto id = make.quest(person, {.agent = agent});
        // The agent's organisation, else acme.
        EXPECT_TRUE(world.conn.exec("UPDATE agent_tasks SET org_id = COALESCE((SELECT org_id FROM agent_profiles"
                                    " WHERE id = assigned_agent_id), $2) WHERE id = $1",
                                    id, acme));
        return id;
    };
    auto on_public = quest(ann, public_agent), on_private = quest(ann, bobs_private), unassigned = quest(ann, {});
    auto in_other = quest(ann, foreign_agent);
    auto gone_agent = make.agent({.owner = cat, .org = acme, .visibility = "public"});
    auto orphan = quest(ann, gone_agent);
    ASSERT_TRUE(world.conn.exec("DELETE FROM agent_profiles WHERE id = $1", gone_agent));

    auto in_acme = [&](const Uuid& who, orgs::OrgRole role) { return orgs::Viewer::in_org(who, acme, role, false); };
    struct Case {
        const char* what;
        orgs::Viewer viewer;
        Uuid quest;
        int status;  // 0: allowed
    };
    const Case cases[] = {
        {"an admin, on any agent", in_acme(cat, orgs::OrgRole::admin), on_private, 0},
        {"an admin, on a quest without agent", in_acme(cat, orgs::OrgRole::owner), unassigned, 0},
        {"an admin, on another organisation's quest", in_acme(cat, orgs::OrgRole::admin), in_other, 404},
        {"anyone without an organisation", orgs::Viewer::without_org(ann, false), on_public, 404},
        {"a guest, on their own quest", in_acme(ann, orgs::OrgRole::guest), on_private, 0},
        {"a guest, on someone else's quest of their own public agent", in_acme(bob, orgs::OrgRole::guest), on_public,
         403},
        {"a member, on a public agent's quest", in_acme(cat, orgs::OrgRole::member), on_public, 0},
        {"a member, on a quest of their own private agent", in_acme(bob, orgs::OrgRole::member), on_private, 0},
        {"a member, on someone else's private agent", in_acme(cat, orgs::OrgRole::member), on_private, 403},
        {"a member, on a quest without agent", in_acme(cat, orgs::OrgRole::member), unassigned, 403},
        {"a member, on a quest whose agent was deleted", in_acme(cat, orgs::OrgRole::member), orphan, 403},
        {"its person, on a quest whose agent was deleted", in_acme(ann, orgs::OrgRole::member), orphan, 0},
        {"a quest that does not exist", in_acme(cat, orgs::OrgRole::admin), core::new_uuid(), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = nubo::testing::run_task(routes::world::quest_task(*world.state, c.viewer, c.quest));
        if (c.status == 0) {
            ASSERT_TRUE(found) << found.error().status;
            EXPECT_EQ(found->id, c.quest);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().status, c.status);
        }
    }
}
