// An agent's automatic context settings as the cleanup reads them, and the entry it logs.
#include "shared/src/roster/auto_context.hpp"

#include "core/tests/support/log_capture.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;
using context::AutoAction;

class AutoContextSettings : public testing::record_test::RecordTest {
protected:
    Uuid agent_ = agent(user());
};

TEST_F(AutoContextSettings, ReadsTheThresholdAndTheAction) {
    auto off = ok(auto_context_in(db_, agent_));
    EXPECT_FALSE(off.tokens);
    EXPECT_EQ(off.action, AutoAction::compact);

    exec("UPDATE agent_profiles SET auto_context_tokens = 10000, auto_context_action = 'reset' WHERE id = $1", agent_);
    auto on = ok(auto_context_in(db_, agent_));
    EXPECT_EQ(on.tokens, 10000);
    EXPECT_EQ(on.action, AutoAction::reset);
    EXPECT_EQ(on.due(10000, false, "claude"), AutoAction::reset);
    EXPECT_FALSE(on.due(9999, false, "claude"));

    exec("UPDATE agent_profiles SET auto_context_tokens = NULL WHERE id = $1", agent_);
    EXPECT_FALSE(ok(auto_context_in(db_, agent_)).tokens);

    auto missing = ok(auto_context_in(db_, core::new_uuid()));
    EXPECT_FALSE(missing.tokens);
    EXPECT_EQ(missing.action, AutoAction::compact);
}

TEST(AutoContextLog, TheQueuedCleanupIsLoggedWithItsFields) {
    nubo::testing::LogCapture log("nubo_shared::roster");
    auto agent = core::new_uuid();
    log_auto_cleanup(agent, 10000, 12000, AutoAction::reset, std::string("This CLI cannot compact a session"));
    auto logged = log.with_message("Queued automatic context cleanup");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].fields["agent"], core::to_string(agent));
    EXPECT_EQ(logged[0].fields["limit"], "10000");
    EXPECT_EQ(logged[0].fields["used"], "12000");
    EXPECT_EQ(logged[0].fields["action"], "reset");
    EXPECT_EQ(logged[0].fields["fallback"], "This CLI cannot compact a session");
}

}  // namespace
}  // namespace nubo::roster
