// One pass over the schedules of agents on devices against a real database: which schedules are
// fired, what a firing leaves behind, and how each is planned afterwards.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/tests/support/run.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::runner_server {
namespace {

using nubo::testing::run_task;
using nubo::testing::record_test::ok;

class ScheduleTick : public nubo::testing::record_test::RecordTest {
protected:
    ScheduleTick() {
        owner_ = user("Olga");
        exec("UPDATE users SET world_role = 'write' WHERE id = $1", owner_);
        device_ = make_.device(owner_);
        agent_ = placed_agent("Ada");
    }
    Uuid placed_agent(const std::string& name) {
        auto id = agent(owner_, name);
        exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", id, device_);
        return id;
    }
    // A schedule of the agent, due `due_secs` from now (negative: past due).
    Uuid schedule(const Uuid& agent, std::string kind, std::optional<std::string> cron, int due_secs) {
        return scalar<Uuid>(
            "INSERT INTO schedules (user_id, agent_id, name, prompt, kind, cron_expression, run_at, next_run_at) "
            "VALUES ($5, $1, 'check', 'look around', $2, $3, NOW(), NOW() + $4 * INTERVAL '1 second') RETURNING id",
            agent, kind, cron, due_secs, owner_);
    }
    void tick() { ok(run_task(RunnerCoordinator(store_).tick_schedules())); }
    int ticks(const Uuid& schedule) {
        return static_cast<int>(scalar<std::int64_t>(
            "SELECT count(*) FROM agent_inbox WHERE kind = 'tick' AND payload->>'schedule_id' = $1",
            core::to_string(schedule)));
    }

    Uuid owner_, device_, agent_;
};

TEST_F(ScheduleTick, DueSchedulesFireOnceAndArePlannedAgain) {
    auto every = schedule(agent_, "routine", "0 */5 * * * *", -5);
    auto heartbeat = schedule(placed_agent("Hal"), "heartbeat", "0 */5 * * * *", -5);
    auto once = schedule(agent_, "routine", std::nullopt, -5);
    auto later = schedule(agent_, "routine", "0 */5 * * * *", 600);
    auto unplanned = schedule(agent_, "routine", "0 0 3 * * *", 0);
    exec("UPDATE schedules SET next_run_at = NULL WHERE id = $1", unplanned);
    auto paused_device = make_.device(owner_);
    exec("UPDATE world_runners SET status = 'paused' WHERE id = $1", paused_device);
    auto pia = agent(owner_, "Pia");
    exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", pia, paused_device);
    auto paused = schedule(pia, "routine", "0 */5 * * * *", -5);
    tick();
    // Due again while its first tick is still open: no second tick.
    exec("UPDATE schedules SET next_run_at = NOW() - INTERVAL '1 second' WHERE id = $1", every);
    tick();

    for (const auto& [id, fired] : std::vector<std::pair<Uuid, int>>{
             {every, 1}, {heartbeat, 1}, {once, 1}, {later, 0}, {unplanned, 0}, {paused, 0}})
        EXPECT_EQ(ticks(id), fired) << core::to_string(id);
    EXPECT_EQ(scalar<nlohmann::json>("SELECT payload FROM world_events WHERE type = 'tick' AND payload->>'schedule_id' = $1",
                                     core::to_string(heartbeat)),
              (nlohmann::json{{"schedule_id", core::to_string(heartbeat)},
                              {"name", "check"},
                              {"prompt", "look around"},
                              {"heartbeat", true},
                              {"quiet", true}}));
    EXPECT_TRUE(scalar<bool>("SELECT next_run_at > NOW() AND enabled FROM schedules WHERE id = $1", every));
    EXPECT_TRUE(scalar<bool>("SELECT next_run_at IS NULL AND NOT enabled FROM schedules WHERE id = $1", once));
    EXPECT_TRUE(scalar<bool>("SELECT next_run_at > NOW() FROM schedules WHERE id = $1", unplanned));
    EXPECT_TRUE(scalar<bool>("SELECT next_run_at < NOW() FROM schedules WHERE id = $1", paused))
        << "a paused device's schedules are left alone";
}

TEST_F(ScheduleTick, AnActionScheduleQueuesItsRunOnce) {
    auto quest = make_.quest(owner_, {.agent = agent_});
    auto id = scalar<Uuid>(
        "INSERT INTO schedules (user_id, agent_id, name, prompt, kind, task_id, action, run_at, next_run_at) "
        "VALUES ($1, $2, 'check', 'look around', 'action', $3, '{\"kind\":\"merge\"}'::jsonb, NOW(), NOW()) "
        "RETURNING id",
        owner_, agent_, quest);
    tick();
    exec("UPDATE schedules SET next_run_at = NOW() - INTERVAL '1 second', enabled = true WHERE id = $1", id);
    tick();

    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM session_runs WHERE kind = 'action' AND agent_id = $1", agent_),
              1);
    auto run = scalar<Uuid>("SELECT run_id FROM schedules WHERE id = $1", id);
    EXPECT_EQ(scalar<std::string>("SELECT prompt FROM session_runs WHERE id = $1", run),
              R"({"action":{"kind":"merge"},"schedule_id":")" + core::to_string(id) + "\"}");
    EXPECT_EQ(scalar<std::string>("SELECT s.role || ' ' || s.working_dir || ' ' || r.status || ' ' || r.timeout_secs "
                                  "FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id WHERE r.id = $1",
                                  run),
              "action agents/" + core::to_string(agent_) + " queued 300");
}

}  // namespace
}  // namespace nubo::runner_server
