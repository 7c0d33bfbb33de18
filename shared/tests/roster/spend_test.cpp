// What agents spend: the blocker before new work, today's and lifetime totals, and the usage
// report of a person's agents.
#include "shared/src/roster/spend.hpp"

#include "core/db/session.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <nlohmann/json.hpp>

#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;

class Spend : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);
    Uuid session_ = make_.session(agent_);

    Uuid run(double cost, std::int64_t in, std::int64_t cached, std::int64_t out, const std::string& when = "NOW()") {
        auto id = make_.run(session_, agent_, {.kind = "turn", .status = "completed"});
        exec("UPDATE session_runs SET created_at = " + when + ", finished_at = " + when +
                 ", cost_usd = $2, input_tokens = $3, cached_input_tokens = $4, output_tokens = $5 WHERE id = $1",
             id, cost, in, cached, out);
        return id;
    }
    std::optional<std::string> blocker(const Uuid& id) { return ok(spend_blocker_in(db_, id)); }
};

TEST_F(Spend, ADailyBudgetPausesTheAgentAndBlocksNewWork) {
    EXPECT_FALSE(blocker(agent_));
    EXPECT_EQ(blocker(core::new_uuid()), "that agent is gone");

    exec("UPDATE agent_profiles SET daily_budget_usd = 1 WHERE id = $1", agent_);
    auto id = run(0.2, 0, 0, 0);
    exec("UPDATE session_runs SET cost_usd = 1.5 WHERE id = $1", id);
    auto reason = scalar<std::optional<std::string>>("SELECT paused_reason FROM agent_profiles WHERE id = $1", agent_);
    EXPECT_EQ(reason, "Daily budget of $1.00 reached ($1.50 spent today). Resumes at 00:00 UTC, or raise the budget.");
    EXPECT_EQ(blocker(agent_), "your main agent is paused: " + reason.value_or(""));

    exec("UPDATE agent_profiles SET paused_reason = NULL WHERE id = $1", agent_);
    EXPECT_EQ(blocker(agent_), "your main agent has used its daily budget; try again tomorrow or raise the budget");
}

TEST_F(Spend, TodayCountsRunsFinishedTodayAndLifetimeCountsEveryToken) {
    run(1.0, 10, 5, 20);
    run(2.0, 100, 0, 0, "NOW() - INTERVAL '3 days'");
    auto started_yesterday = run(4.0, 1000, 0, 0, "NOW() - INTERVAL '1 day'");
    exec("UPDATE session_runs SET finished_at = NOW() WHERE id = $1", started_yesterday);
    auto running = make_.run(session_, agent_, {.kind = "turn", .status = "running"});
    exec("UPDATE session_runs SET created_at = NOW() - INTERVAL '1 day', cost_usd = 8 WHERE id = $1", running);

    auto other = agent(owner_);
    EXPECT_EQ(ok(spent_today_in(db_, {agent_, core::new_uuid()})), (std::vector<std::pair<Uuid, double>>{{agent_, 5.0}}));
    EXPECT_EQ(ok(tokens_today_in(db_, {agent_})), (std::vector<std::pair<Uuid, std::int64_t>>{{agent_, 1030}}));
    EXPECT_TRUE(ok(spent_today_in(db_, {})).empty());

    EXPECT_EQ(ok(agent_cost_in(db_, agent_)), std::pair(15.0, std::int64_t{1135}));
    EXPECT_EQ(ok(agent_cost_in(db_, other)), std::pair(0.0, std::int64_t{0}));
    auto costs = ok(agent_costs_in(db_, {agent_, other}));
    EXPECT_EQ(costs.size(), 1u);
    EXPECT_EQ(costs[agent_], std::pair(15.0, std::int64_t{1135}));
    EXPECT_TRUE(ok(agent_costs_in(db_, {})).empty());
}

TEST_F(Spend, TheUsageReportGroupsTheOwnersRunsOverAClampedWindow) {
    auto quest = make_.quest(owner_, {.title = "Ship it", .agent = agent_});
    auto task_session = make_.session(agent_, {.role = "task", .quest = quest});
    auto task_run = make_.run(task_session, agent_, {.kind = "task", .status = "failed", .quest = quest});
    exec("UPDATE session_runs SET cost_usd = 3, error = 'Runner lease lost' WHERE id = $1", task_run);
    run(1.0, 1, 0, 1);
    auto aside = make_.session(agent_, {.role = "aside"});
    exec("UPDATE agent_sessions SET asked_by = '{\"kind\":\"question\"}' WHERE id = $1", aside);
    make_.run(aside, agent_, {.kind = "aside", .status = "completed"});
    run(9.0, 0, 0, 0, "NOW() - INTERVAL '2 days'");
    auto strangers = agent(user("Other"));
    make_.run(make_.session(strangers), strangers);

    auto report = ok(usage_report_in(db_, owner_, std::nullopt, 0));
    EXPECT_EQ(report.days, 1);
    ASSERT_EQ(report.rows.size(), 3u) << core::json::to_text(report);
    EXPECT_EQ(report.rows[0].kind, "task");
    EXPECT_EQ(report.rows[0].failed, 1);
    EXPECT_EQ(report.rows[1].kind, "turn");
    EXPECT_EQ(report.rows[2].kind, "answer");
    ASSERT_EQ(report.quests.size(), 1u);
    EXPECT_EQ(report.quests[0].title, "Ship it");
    EXPECT_EQ(report.quests[0].failed, 1);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].cause, "runner");

    EXPECT_EQ(ok(usage_report_in(db_, owner_, std::nullopt, 365)).days, 90);
    EXPECT_EQ(ok(usage_report_in(db_, owner_, std::nullopt, 3)).rows[0].cost_usd, 10.0);
    EXPECT_TRUE(ok(usage_report_in(db_, owner_, core::new_uuid(), 90)).rows.empty());
}

TEST(AgentUsage, WritesCompactRowsInOrder) {
    AgentUsage usage{.days = 7,
                     .total = {.bucket = "total", .runs = 2, .cost_usd = 1.5, .input_tokens = 3},
                     .per_day = {{.bucket = "2026-12-17", .runs = 2, .cost_usd = 1.5}}};
    EXPECT_EQ(core::json::to_text(usage),
              R"({"days":7,"total":{"bucket":"total","runs":2,"cost_usd":1.5,"input_tokens":3,"cached_input_tokens":0,)"
              R"("output_tokens":0},"per_day":[{"bucket":"2026-12-17","runs":2,"cost_usd":1.5,"input_tokens":0,)"
              R"("cached_input_tokens":0,"output_tokens":0}],"per_kind":[],"per_backend":[]})");
}

}  // namespace
}  // namespace nubo::roster
