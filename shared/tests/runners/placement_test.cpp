// Where agents run: whether a change of back-end needs a hand-off, and which quest each folder
// prefix a device reports belongs to.
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/registry.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/must.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace nubo::runners {
namespace {

using nubo::testing::must;

class Placement : public ::testing::Test {
protected:
    core::db::Conn db_ = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make_{db_};
    Uuid owner_ = make_.person();
    Uuid device_ = make_.device(owner_);
};

TEST_F(Placement, ABackEndChangeNeedsAHandOffOnlyOnADeviceWithAnotherActiveBackEnd) {
    auto agent = make_.agent({.owner = owner_});
    auto main = make_.session(agent);
    must(db_.exec("UPDATE agent_sessions SET backend = 'claude' WHERE id = $1", main));
    EXPECT_FALSE(must(backend_change_requires_handoff_in(db_, agent, "codex"))) << "on the cloud";
    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, device_));
    EXPECT_FALSE(must(backend_change_requires_handoff_in(db_, agent, "claude")));
    EXPECT_TRUE(must(backend_change_requires_handoff_in(db_, agent, "codex")));
}

TEST_F(Placement, AFolderPrefixNamesTheOneQuestOfTheDeviceItBeginsWith) {
    auto agent = make_.agent({.owner = owner_});
    auto quest = make_.quest(owner_, {.agent = agent});
    auto id = core::to_string(quest);
    auto prefix = id.substr(0, 8) + id.substr(9, 4);
    auto upper = prefix;
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    auto theirs = make_.quest(make_.person());
    auto their_id = core::to_string(theirs);

    auto found = must(quests_by_prefix_in(db_, device_,
                                          {upper, prefix.substr(0, 11), prefix.substr(0, 11) + "g",
                                           their_id.substr(0, 8) + their_id.substr(9, 4)}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].prefix, prefix);
    EXPECT_EQ(found[0].id, quest);
    EXPECT_TRUE(must(quests_by_prefix_in(db_, device_, {"not-a-prefix"})).empty());
}

}  // namespace
}  // namespace nubo::runners
