// Forking an agent: which of the source's quests reach the fork's memory.
#include "shared/src/roster/fork.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;

class Forking : public testing::record_test::RecordTest {};

TEST_F(Forking, MemoryHoldsOnlyTheQuestsTheForkerMayOpen) {
    auto org = make_.org();
    auto elsewhere = make_.org();
    auto owner = user("Olga");
    auto forker = user("Fay");
    make_.member(org, owner, "member");
    make_.member(org, forker, "member");
    auto source = make_.agent({.owner = owner, .org = org, .visibility = "public", .name = "Scout"});
    auto quest = [&](const Uuid& by, const std::string& title, const Uuid& in) {
        exec("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", make_.quest(by, {.title = title, .agent = source}),
             in);
    };
    quest(forker, "Fay's own quest", org);
    quest(owner, "Olga's quest", org);
    quest(forker, "A quest of another organisation", elsewhere);

    struct Case {
        bool sees_all, sees_public;
        bool shows_olgas;
    };
    const Case cases[] = {
        {false, false, false},  // only the forker's own
        {false, true, true},    // the source is public and the forker may use public agents
        {true, false, true},    // an admin opens every quest of the organisation
    };
    int n = 0;
    for (const auto& c : cases) {
        Forker who{.user = forker, .display_name = "Fay", .sees_all_quests = c.sees_all, .sees_public_quests = c.sees_public};
        auto fork = ok(fork_agent_in(db_, source, "scout-jr-" + std::to_string(++n), "Scout Jr", who));
        ASSERT_TRUE(fork);
        auto memory = scalar<std::string>("SELECT summary FROM agent_sessions WHERE agent_id = $1 AND role = 'main'",
                                          fork->id);
        EXPECT_NE(memory.find("- Fay's own quest (todo)"), std::string::npos) << memory;
        EXPECT_EQ(memory.find("Olga's quest") != std::string::npos, c.shows_olgas) << memory;
        EXPECT_EQ(memory.find("another organisation"), std::string::npos) << memory;
    }
    EXPECT_FALSE(ok(fork_agent_in(db_, core::new_uuid(), "gone-jr", "Gone Jr", Forker{.user = forker})));
}

}  // namespace
}  // namespace nubo::roster
