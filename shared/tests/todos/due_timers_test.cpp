// The pass that sends due to-do reminders and lets due timers go off, over a real database.
#include "shared/src/todos/due_timers.hpp"

#include "core/tests/support/run.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::todos {
namespace {

using nlohmann::json;
using nubo::testing::run_task;

class DueTimers : public nubo::testing::OwnedAgentTest {
protected:
    void fire() {
        auto fired = run_task(fire_due_timers(store_));
        if (!fired) throw std::runtime_error(fired.error().what());
    }
    Uuid timer(const json& data, int due_secs) {
        return text<Uuid>("INSERT INTO world_items (kind, name, owner_user_id, created_by_agent, data, fires_at) "
                          "VALUES ('timer', 'tea', $1, $2, $3, NOW() + $4 * INTERVAL '1 second') RETURNING id",
                          owner_, agent_, data, due_secs);
    }
    Uuid todo(bool repeat, int nudge_secs) {
        return text<Uuid>("INSERT INTO world_todos (owner_user_id, text, added_by_agent, repeat_nudge, nudge_at) "
                          "VALUES ($1, 'call the bank', $2, $3, NOW() + $4 * INTERVAL '1 second') RETURNING id",
                          owner_, agent_, repeat, nudge_secs);
    }
};

TEST_F(DueTimers, DueTimersGoOffOnceAndWakeTheirAgentOnlyWithAPlan) {
    auto plan = timer({{"then", "check the oven"}}, -1);
    auto bare = timer({{"then", "  "}}, -1);
    auto later = timer(json::object(), 600);
    fire();
    fire();
    for (const auto& [id, events, status] : std::vector<std::tuple<Uuid, int, std::string>>{
             {plan, 1, "done"}, {bare, 1, "done"}, {later, 0, "active"}}) {
        EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'timer.done' AND payload->>'item_id' = $1",
                        core::to_string(id)),
                  events);
        EXPECT_EQ(text("SELECT status FROM world_items WHERE id = $1", id), status);
    }
    EXPECT_EQ(text<json>("SELECT payload FROM world_events WHERE type = 'timer.done' AND payload->>'item_id' = $1",
                         core::to_string(plan)),
              (json{{"item_id", core::to_string(plan)},
                    {"label", "tea"},
                    {"owner_user_id", core::to_string(owner_)},
                    {"then", "check the oven"}}));
    EXPECT_EQ(count("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'timer.done'", agent_), 1);
}

TEST_F(DueTimers, DueRemindersAreCountedAndPlannedAgainOnlyWhenTheyRepeat) {
    auto repeating = todo(true, -1);
    auto once = todo(false, -1);
    fire();
    EXPECT_TRUE(text<bool>("SELECT nudge_count = 1 AND nudge_at > NOW() FROM world_todos WHERE id = $1", repeating));
    EXPECT_TRUE(text<bool>("SELECT nudge_count = 1 AND nudge_at IS NULL FROM world_todos WHERE id = $1", once));
    auto payload = text<json>("SELECT payload FROM world_events WHERE type = 'todo.nudge' AND payload->>'todo_id' = $1",
                              core::to_string(once));
    EXPECT_EQ(payload["added_by"], "Ada");
    EXPECT_EQ(payload["nudge_count"], 1);
    EXPECT_EQ(payload["timer"], true);
    EXPECT_EQ(payload["overdue"], false);
    fire();
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'todo.nudge'"), 2) << "nothing is due again yet";
}

}  // namespace
}  // namespace nubo::todos
