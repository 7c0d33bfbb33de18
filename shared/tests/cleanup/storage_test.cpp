// The storage report: each agent's rows and their sizes, past clean-ups, and the workspace use of
// the person's devices read from what each device reports.
#include "shared/src/cleanup/storage.hpp"

#include "core/json/writer.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace nubo::cleanup {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class Storage : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);

    Uuid device(const std::string& name, const Json& capabilities) {
        auto id = make_.device(owner_);
        exec("UPDATE world_runners SET name = $2, capabilities = $3 WHERE id = $1", id, name, capabilities);
        return id;
    }
    Uuid failed_quest(std::chrono::hours idle) {
        return make_.quest(owner_, {.agent = agent_, .status = "failed",
                                    .updated_at = std::chrono::time_point_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now() - idle)});
    }
};

TEST(WorkspaceReport, TheDevicesNumbersAreReadLeniently) {
    auto id = "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f";
    auto r = WorkspaceReport::from_value(Json::parse(R"({"bytes": 10, "tasks": "3", "free_gb": 1.5, "total_gb": 500,
        "low": "true", "temp_bytes": 18446744073709551615, "build_bytes": -2, "largest": [
          {"id": ")" + std::string(id) + R"(", "bytes": 7},
          {"id": "not-a-uuid", "bytes": 1}, {"id": ")" + std::string(id) + R"(", "bytes": "8"}, 3]})"));
    EXPECT_EQ(r.bytes, 10);
    EXPECT_EQ(r.tasks, 0);
    EXPECT_FALSE(r.free_gb);
    EXPECT_EQ(r.total_gb, 500);
    EXPECT_FALSE(r.low);
    EXPECT_EQ(r.temp_bytes, 0);
    EXPECT_EQ(r.build_bytes, -2);
    ASSERT_EQ(r.largest.size(), 1u);
    EXPECT_EQ(r.largest[0].bytes, 7);
    EXPECT_EQ(r.largest[0].temp_bytes, 0);
    EXPECT_TRUE(WorkspaceReport::from_value(Json::array()).largest.empty());
}

TEST_F(Storage, EachDeviceThatReportsItsWorkspacesWithWhatCouldBeCleared) {
    auto idle = failed_quest(std::chrono::hours(120));
    auto busy = failed_quest(std::chrono::hours(720));
    make_.run(make_.session(agent_, {.role = "task", .quest = busy}), agent_,
              {.kind = "task", .status = "queued", .quest = busy});
    auto gone = core::new_uuid();
    auto largest = Json::array({{{"id", core::to_string(idle)}, {"bytes", 100}, {"temp_bytes", 5}},
                                {{"id", core::to_string(busy)}, {"bytes", 200}},
                                {{"id", core::to_string(gone)}, {"bytes", 300}, {"build_bytes", 1}}});
    auto workspaces = [&](bool low) {
        return Json{{"bytes", 600}, {"tasks", 3}, {"free_gb", 20}, {"low", low}, {"build_bytes", 40},
                    {"seed_bytes", 2}, {"largest", largest}};
    };
    device("b-mac", {{"workspaces", workspaces(true)}});
    device("a-mac", {{"workspaces", workspaces(false)}});
    device("c-mac", {{"backends", Json::object()}});
    device("d-mac", {{"workspaces", Json::array()}});
    exec("UPDATE world_runners SET status = 'revoked' WHERE id = $1",
         device("e-mac", {{"workspaces", workspaces(true)}}));

    auto use = ok(workspace_use_in(db_, owner_));
    ASSERT_EQ(use.size(), 2u);
    const auto& calm = use[0];
    const auto& low = use[1];
    EXPECT_EQ(calm.name, "a-mac");
    EXPECT_EQ(calm.reclaimable_tasks, 1) << "only the deleted quest: a failed one waits 7 days";
    EXPECT_EQ(calm.reclaimable_bytes, 300);
    EXPECT_EQ(low.reclaimable_tasks, 2);
    EXPECT_EQ(low.reclaimable_bytes, 400);
    EXPECT_EQ(low.reclaimable_temp_bytes, 5);
    EXPECT_EQ(low.reclaimable_cache_bytes, 42);
    EXPECT_TRUE(core::json::to_text(calm).starts_with(R"({"runner_id":")" + core::to_string(calm.runner_id) +
                                                      R"(","name":"a-mac","online":false,"bytes":600,"tasks":3,)"));
    EXPECT_NE(core::json::to_text(calm).find(R"("free_gb":20,"total_gb":null,"low":false,"reclaimable_bytes":300)"),
              std::string::npos);
}

TEST_F(Storage, TheReportSumsEachAgentsRowsLargestFirst) {
    auto quiet = agent(owner_, "Quiet");
    auto session = make_.session(agent_);
    auto run = make_.run(session, agent_);
    exec("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, 'text', repeat('x', 500))", run);
    exec("INSERT INTO agent_messages (agent_id, author_kind, body) VALUES ($1, 'user', 'hi')", agent_);
    exec("INSERT INTO world_events (type, agent_id) VALUES ('agent.updated', $1)", agent_);
    exec("INSERT INTO world_cleanups (user_id, kind, older_than, rows_removed, bytes_freed, created_at) "
         "SELECT $1, 'runs', 30, n, n * 10, NOW() - make_interval(mins => n) FROM generate_series(1, 25) n",
         owner_);
    auto org = scalar<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    exec("INSERT INTO world_cleanups (user_id, org_id, kind, older_than, rows_removed, bytes_freed) "
         "VALUES ($1, $2, 'events', 7, 1000, 1)",
         owner_, org);
    auto report = ok(storage_report_in(db_, owner_, org));
    ASSERT_EQ(report.agents.size(), 2u);
    const auto& busy = report.agents[0];
    EXPECT_EQ(busy.agent_id, agent_);
    EXPECT_EQ(busy.messages, 1);
    EXPECT_EQ(busy.runs, 1);
    EXPECT_EQ(busy.steps, 1);
    EXPECT_GT(busy.step_bytes, 500);
    EXPECT_GE(busy.events, 1);
    EXPECT_EQ(busy.total_bytes, busy.message_bytes + busy.run_bytes + busy.step_bytes + busy.event_bytes);
    EXPECT_TRUE(busy.last_active);
    const auto& idle = report.agents[1];
    EXPECT_EQ(idle.agent_id, quiet);
    EXPECT_EQ(idle.messages + idle.runs + idle.steps + idle.total_bytes, 0);
    EXPECT_FALSE(idle.last_active);
    EXPECT_EQ(report.total_bytes, busy.total_bytes + idle.event_bytes);
    ASSERT_EQ(report.cleanups.size(), 1u);
    EXPECT_EQ(report.cleanups[0].kind, "events");
    EXPECT_TRUE(report.workspaces.empty());
    EXPECT_TRUE(core::json::to_text(report).starts_with(R"({"agents":[{"agent_id":")"));
    auto elsewhere = ok(storage_report_in(db_, owner_, std::nullopt));
    EXPECT_TRUE(elsewhere.agents.empty()) << "no agent is without an organisation";
    ASSERT_EQ(elsewhere.cleanups.size(), 20u);
    EXPECT_EQ(elsewhere.cleanups[0].rows_removed, 1);
}

}  // namespace
}  // namespace nubo::cleanup
