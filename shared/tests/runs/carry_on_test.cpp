// Handing over the work a withdrawn follow-up held back: one holder at a time, the mark cleared and
// the run loop and the device woken once, the lock gone with the holder's connection.
#include "shared/src/runs/carry_on.hpp"

#include "core/tests/support/notifications.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::runs {
namespace {

using testing::record_test::ok;
using nubo::testing::run_task;

class CarryingOn : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);

    // A task session with a completed follow-up and a withdrawn one that carries it on.
    std::pair<Uuid, Uuid> withdrawn_in(const Uuid& session) {
        auto prior = make_.run(session, agent_, {.kind = "followup", .status = "completed"});
        auto withdrawn = make_.run(session, agent_, {.kind = "followup", .status = "cancelled"});
        exec("UPDATE session_runs SET carries_on = $2 WHERE id = $1", withdrawn, prior);
        return {withdrawn, prior};
    }
    std::optional<CarryOn> take(const Uuid& withdrawn, bool for_devices) {
        return run_task(CarryOn::take(store_, withdrawn, for_devices)).value();
    }
    std::optional<Uuid> mark(const Uuid& withdrawn) {
        return scalar<std::optional<Uuid>>("SELECT carries_on FROM session_runs WHERE id = $1", withdrawn);
    }
};

TEST_F(CarryingOn, OneHolderAtATimeAndCompletingWakesTheRunLoopAndTheDevice) {
    auto device = make_.device(owner_);
    exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", device, agent_);
    auto [withdrawn, prior] = withdrawn_in(make_.session(agent_, {.role = "task"}));

    auto first = take(withdrawn, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->carries_on(), prior);
    EXPECT_FALSE(take(withdrawn, true)) << "while the first holds it";

    auto got = nubo::testing::heard(nubo::testing::fresh_database(), {"session_runs", "runner_jobs"},
                                    [&]() -> core::Task<void> {
                                        ok(co_await CarryOn::complete(std::move(*first)));
                                    });
    EXPECT_EQ(got, (std::vector<std::string>{"session_runs:" + core::to_string(withdrawn),
                                             "runner_jobs:" + core::to_string(device)}));
    EXPECT_FALSE(mark(withdrawn));
    EXPECT_FALSE(take(withdrawn, true)) << "nothing is left to carry on";
}

TEST_F(CarryingOn, DroppingTheHolderFreesTheLockAndKeepsTheMark) {
    auto [withdrawn, prior] = withdrawn_in(make_.session(agent_, {.role = "task"}));
    EXPECT_FALSE(take(withdrawn, true)) << "a session without a device is the world worker's";
    { auto dropped = take(withdrawn, false); ASSERT_TRUE(dropped); }
    auto again = take(withdrawn, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(mark(withdrawn), prior);

    // The mark changed meanwhile: the old holder clears nothing and wakes nobody.
    exec("UPDATE session_runs SET carries_on = NULL WHERE id = $1", withdrawn);
    auto got = nubo::testing::heard(nubo::testing::fresh_database(), {"session_runs", "runner_jobs"},
                                    [&]() -> core::Task<void> {
                                        ok(co_await CarryOn::complete(std::move(*again)));
                                    });
    EXPECT_TRUE(got.empty());
}

TEST_F(CarryingOn, ADevicesEarlierRunStillUnderItsLeaseIsWaitedFor) {
    auto device = make_.device(owner_);
    exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", device, agent_);
    auto [withdrawn, prior] = withdrawn_in(make_.session(agent_, {.role = "task"}));
    exec("INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, status, expires_at) "
         "VALUES (gen_random_uuid(), $1, $2, decode(md5('t') || md5('u'), 'hex'), 'finishing', "
         "NOW() + interval '1 minute')",
         prior, device);
    EXPECT_FALSE(take(withdrawn, true));
    exec("UPDATE runner_leases SET status = 'completed' WHERE run_id = $1", prior);
    EXPECT_TRUE(take(withdrawn, true));
}

}  // namespace
}  // namespace nubo::runs
