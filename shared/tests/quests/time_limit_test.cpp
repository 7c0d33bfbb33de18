// A quest's own time limit: checked in minutes, stored in seconds, applied at once to the runs it
// governs.
#include "shared/src/quests/time_limit.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

TEST(TaskTimeLimit, MinutesFromFiveToADay) {
    const std::pair<std::optional<std::int64_t>, std::optional<std::int32_t>> accepted[] = {
        {std::nullopt, std::nullopt}, {5, 300}, {1440, 86400}};
    for (const auto& [minutes, secs] : accepted) EXPECT_EQ(task_time_limit_secs(minutes).value(), secs);
    for (std::int64_t minutes : {4, 1441, 0, -5})
        EXPECT_EQ(task_time_limit_secs(minutes).error().what(), "a time limit must be between 5 minutes and 24 hours")
            << minutes;
}

TEST(TaskTimeLimit, AppliesToTheQuestsGovernedRunsAtOnce) {
    auto url = testing::fresh_database();
    auto conn = testing::open_conn(url);
    world::WorldStore store{testing::open_pool(url)};
    testing::Factory make(conn);
    auto owner = make.person();
    auto agent = make.agent({.owner = owner});
    auto quest = make.quest(owner, {.agent = agent});
    auto session = make.session(agent, {.role = "task", .quest = quest});

    auto task = make.run(session, agent, {.kind = "task", .quest = quest});
    auto followup = make.run(session, agent, {.kind = "followup", .status = "running", .quest = quest});
    auto review = make.run(session, agent, {.kind = "review"});  // reached only through its session
    auto publish = make.run(session, agent, {.kind = "publish", .quest = quest});
    auto finished = make.run(session, agent, {.kind = "task", .status = "completed", .quest = quest});
    auto timeout = [&](const Uuid& run) {
        return conn.query_scalar<std::int32_t>("SELECT timeout_secs FROM session_runs WHERE id = $1", run).value();
    };
    auto before_publish = timeout(publish), before_finished = timeout(finished);

    auto refused = testing::run_task(set_task_time_limit(store, quest, 4));
    EXPECT_EQ(refused.error().what(), "a time limit must be between 5 minutes and 24 hours");
    EXPECT_EQ(conn.query_scalar<std::optional<std::int32_t>>("SELECT time_limit_secs FROM agent_tasks WHERE id = $1",
                                                              quest)
                  .value(),
              std::nullopt);

    EXPECT_EQ(testing::run_task(set_task_time_limit(store, quest, 5)).value(), 300);
    EXPECT_EQ(conn.query_scalar<std::int32_t>("SELECT time_limit_secs FROM agent_tasks WHERE id = $1", quest).value(),
              300);
    for (const auto& run : {task, followup, review}) EXPECT_EQ(timeout(run), 300);
    EXPECT_EQ(timeout(publish), before_publish);
    EXPECT_EQ(timeout(finished), before_finished);

    // Clearing the limit puts the governed runs back on the default.
    EXPECT_EQ(testing::run_task(set_task_time_limit(store, quest, std::nullopt)).value(), std::nullopt);
    for (const auto& run : {task, followup, review}) EXPECT_EQ(timeout(run), default_task_timeout_secs());

    EXPECT_EQ(testing::run_task(set_task_time_limit(store, core::new_uuid(), 10)).error().what(), "no such quest");
}

}  // namespace
}  // namespace nubo::quests
