// What a failed run leads to, against a real database: quest work that failed from outside is
// retried without a failure event, and a quick chat is answered in its thread once.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/runners/upkeep.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::runner_server {
namespace {

using nubo::testing::run_task;
using nubo::testing::record_test::ok;

class Failures : public nubo::testing::record_test::RecordTest {
protected:
    Failures() {
        owner_ = user("Olga");
        agent_ = agent(owner_, "Ada");
    }
    void fail(const Uuid& run, std::string error, bool timed_out = false) {
        auto r = *ok(runs::get_run_in(db_, run));
        auto session = *ok(runs::get_session_in(db_, r.session_id));
        auto agent = *ok(agents::get_agent_in(db_, agent_));
        ok(run_task(RunnerCoordinator(store_).fail_run(r, session, agent, std::move(error), timed_out)));
    }
    std::int64_t count(std::string_view sql) { return scalar<std::int64_t>(sql, agent_); }

    Uuid owner_, agent_;
};

TEST_F(Failures, QuestWorkLostWithItsDeviceIsRetriedOnceThenFails) {
    auto quest = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto session = make_.session(agent_, {.role = "task", .quest = quest});
    auto first = make_.run(session, agent_, {.kind = "task", .status = "failed", .quest = quest});
    fail(first, std::string(runners::kLeaseExpired));
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE agent_id = $1 AND type = 'run.failed'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE agent_id = $1 AND type = 'run.retrying'"), 1);
    auto copy = scalar<Uuid>("SELECT retried_as FROM session_runs WHERE id = $1", first);
    ok(db_.exec("UPDATE session_runs SET status = 'failed' WHERE id = $1", copy));

    fail(copy, std::string(runners::kLeaseExpired));
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE agent_id = $1 AND type = 'run.failed'"), 1)
        << "the second failure of the same cause is announced";
}

TEST_F(Failures, AFailedQuickChatIsAnsweredInItsThreadOnce) {
    auto session = make_.session(agent_, {.role = "quick"});
    auto run = make_.run(session, agent_, {.kind = "quick", .status = "failed"});
    fail(run, "boom");
    fail(run, "boom");
    auto body = scalar<std::string>("SELECT body FROM agent_messages WHERE run_id = $1", run);
    EXPECT_TRUE(body.starts_with("I could not answer that: ")) << body;
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE agent_id = $1 AND meta->>'failed' = 'true'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE agent_id = $1 AND type = 'run.failed'"), 0);
}

TEST_F(Failures, AQuestRunFailsItsQuestUnlessNewerWorkOvertookIt) {
    struct Case {
        const char* name;
        bool newer_work;
    };
    for (const auto& c : {Case{"its own failure", false}, Case{"overtaken", true}}) {
        auto quest = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
        auto session = make_.session(agent_, {.role = "task", .quest = quest});
        auto run = make_.run(session, agent_, {.kind = "task", .status = "timed_out", .quest = quest});
        auto waiting = make_.run(session, agent_, {.kind = "followup", .status = "queued", .quest = quest});
        if (c.newer_work) {
            auto other = make_.session(agent_, {.role = "review", .quest = quest});
            make_.run(other, agent_, {.kind = "review", .status = "queued", .quest = quest});
        }
        ok(db_.exec("DELETE FROM agent_inbox WHERE agent_id = $1", agent_));
        fail(run, "took too long", true);

        auto quest_status = scalar<std::string>("SELECT status FROM agent_tasks WHERE id = $1", quest);
        auto quiet = scalar<std::optional<std::string>>(
            "SELECT payload->>'quiet' FROM world_events WHERE run_id = $1 AND type = 'run.timed_out'", run);
        auto woken = count("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'run.timed_out'");
        if (c.newer_work) {
            EXPECT_EQ(quest_status, "in_progress") << c.name;
            EXPECT_EQ(quiet, "true") << c.name;
            EXPECT_EQ(woken, 0) << c.name;
        } else {
            EXPECT_EQ(quest_status, "failed") << c.name;
            EXPECT_FALSE(scalar<std::string>("SELECT error_message FROM agent_tasks WHERE id = $1", quest).empty());
            EXPECT_EQ(scalar<std::string>("SELECT status FROM agent_sessions WHERE id = $1", session), "failed");
            EXPECT_EQ(scalar<std::string>("SELECT status FROM session_runs WHERE id = $1", waiting), "failed");
            EXPECT_EQ(woken, 1) << c.name;
            EXPECT_EQ(scalar<std::string>("SELECT status FROM agent_profiles WHERE id = $1", agent_), "error");
        }
    }
}

}  // namespace
}  // namespace nubo::runner_server
