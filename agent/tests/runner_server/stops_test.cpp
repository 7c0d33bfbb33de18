// Stopping runs from outside against a real database: a running run keeps running with the
// request on it, a run that has not started is withdrawn (and names the follow-up it was holding
// back), and a turn or a finished run is left alone.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/tests/support/run.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::runner_server {
namespace {

using nubo::testing::record_test::ok;

class Stops : public nubo::testing::record_test::RecordTest {
protected:
    // Stops the run on Ann's behalf.
    bool stop(const Uuid& run) { return ok(nubo::testing::run_task(RunnerCoordinator(store_).stop_run(run, "Ann"))); }
    std::string state(const Uuid& run) {
        return scalar<std::string>("SELECT status || '|' || COALESCE(stop_requested_by, '-') || '|' || "
                                   "COALESCE(error, '-') || '|' || COALESCE(carries_on::text, '-') "
                                   "FROM session_runs WHERE id = $1",
                                   run);
    }
};

TEST_F(Stops, QueuedWorkIsWithdrawnAndRunningWorkAskedToStop) {
    auto owner = user("Olga");
    auto ada = agent(owner, "Ada");
    auto quest = make_.quest(owner, {.agent = ada, .status = "in_progress"});
    auto session = make_.session(ada, {.role = "task", .quest = quest});
    auto waiting = make_.run(session, ada, {.kind = "followup", .quest = quest});
    exec("UPDATE session_runs SET created_at = NOW() - INTERVAL '1 minute' WHERE id = $1", waiting);
    auto settled = make_.run(session, ada, {.kind = "followup", .status = "completed", .quest = quest});
    exec("UPDATE session_runs SET finished_at = NOW() - INTERVAL '30 seconds', "
         "created_at = NOW() - INTERVAL '2 minutes' WHERE id = $1",
         settled);
    auto turn = make_.run(make_.session(ada), ada);
    auto review = make_.session(ada, {.role = "review", .quest = quest});
    auto running = make_.run(review, ada, {.kind = "review", .status = "running", .quest = quest});

    EXPECT_TRUE(stop(waiting));
    EXPECT_EQ(state(waiting), "cancelled|Ann|Withdrawn by Ann before it started. Do not restart this work unless "
                              "they ask.|" + core::to_string(settled));
    EXPECT_FALSE(stop(waiting)) << "nothing left to withdraw";
    EXPECT_FALSE(stop(turn)) << "a turn is not withdrawn";
    EXPECT_EQ(state(turn), "queued|-|-|-");
    EXPECT_TRUE(stop(running));
    EXPECT_EQ(state(running), "running|Ann|-|-") << "the world worker ends it itself";
}

}  // namespace
}  // namespace nubo::runner_server
