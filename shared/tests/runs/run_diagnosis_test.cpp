// Reading a failed run's stored diagnosis and which work waits for disk space.
#include "shared/src/runs/run_diagnosis.hpp"

#include "shared/src/runs/run_rules.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::runs {
namespace {

using testing::record_test::ok;

class RunDiagnosis : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);
    Uuid quest_ = make_.quest(owner_, {.agent = agent_});
    Uuid session_ = make_.session(agent_, {.role = "task", .quest = quest_});
};

TEST_F(RunDiagnosis, AStoredDiagnosisReadsBackAndAnythingElseIsNone) {
    run_causes::Diagnosis d{.cause = run_causes::Cause::timed_out, .stage = "run", .reason = "It ran out of time.",
                            .turns = 4};
    auto run = make_.run(session_, agent_, {.status = "timed_out"});
    exec("UPDATE session_runs SET diagnosis = $2 WHERE id = $1", run, d.to_json());
    auto read = ok(run_diagnosis_in(db_, run));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to_json(), d.to_json());

    for (auto stored : {"null", "\"broken\"", "{\"cause\": \"bored\"}"}) {
        exec("UPDATE session_runs SET diagnosis = $2::text::jsonb WHERE id = $1", run, std::string(stored));
        EXPECT_FALSE(ok(run_diagnosis_in(db_, run))) << stored;
    }
    exec("UPDATE session_runs SET diagnosis = NULL WHERE id = $1", run);
    EXPECT_FALSE(ok(run_diagnosis_in(db_, run)));
    EXPECT_FALSE(ok(run_diagnosis_in(db_, core::new_uuid())));
}

TEST_F(RunDiagnosis, OnlyQueuedWorkWaitingForDiskIsWaiting) {
    auto waiting = make_.run(session_, agent_, {.kind = "task", .quest = quest_});
    auto started = make_.run(session_, agent_, {.kind = "task", .status = "running", .quest = quest_});
    exec("UPDATE session_runs SET waiting_for = 'disk' WHERE id = ANY($1)", std::vector<Uuid>{waiting, started});
    auto other = make_.session(agent_, {.role = "aside"});
    auto queued = make_.run(other, agent_);

    EXPECT_EQ(ok(disk_waiting_in(db_, DiskScope::run, {waiting, started, queued})), std::set<Uuid>{waiting});
    EXPECT_EQ(ok(disk_waiting_in(db_, DiskScope::session, {session_, other})), std::set<Uuid>{session_});
    EXPECT_EQ(ok(disk_waiting_in(db_, DiskScope::quest, {quest_, core::new_uuid()})), std::set<Uuid>{quest_});
    EXPECT_TRUE(ok(disk_waiting_in(db_, DiskScope::quest, {})).empty());
}

TEST(CompactLimit, AFloorMovesTheLimitByAQuarter) {
    EXPECT_EQ(compact_limit(80000, std::nullopt), 80000);
    EXPECT_EQ(compact_limit(80000, 100000), 120000);
    EXPECT_EQ(compact_limit(80000, 10000), 80000);
    EXPECT_EQ(compact_limit(7, 10), 11) << "the quarter rounds toward zero";
}

}  // namespace
}  // namespace nubo::runs
