// Moving an agent with its history: what a hand-off checks and refuses, what it leaves behind,
// and pending moves applied once, cleared when they can never succeed, and told apart as in-place
// switches or moves elsewhere.
#include "shared/src/runners/moves.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/must.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace nubo::runners {
namespace {

using nlohmann::json;

using nubo::testing::must;

class Moves : public ::testing::Test {
protected:
    Moves() {
        owner_ = make_.person();
        must(db_.exec("UPDATE users SET world_role = 'write' WHERE id = $1", owner_));
        device_ = make_.device(owner_);
        agent_ = make_.agent({.owner = owner_});
        must(db_.exec("UPDATE agent_profiles SET cli = 'claude', model = 'opus' WHERE id = $1", agent_));
    }

    AgentMove to_device(std::string cli = "codex", std::string model = "gpt-5") const {
        return AgentMove{device_, std::move(cli), std::move(model), "memory", std::nullopt};
    }
    MoveOutcome move(const AgentMove& m, bool pending = false) {
        return nubo::testing::run_task(move_agent(store_, agent_, owner_, m, pending));
    }
    std::string refusal(const MoveOutcome& outcome) {
        if (outcome) return "moved";
        if (auto* invalid = std::get_if<HandoffRunnerError::Invalid>(&outcome.error().why)) return invalid->sentence;
        if (std::holds_alternative<HandoffRunnerError::Busy>(outcome.error().why)) return "busy";
        if (std::holds_alternative<HandoffRunnerError::RunnerNotFound>(outcome.error().why)) return "no runner";
        if (std::holds_alternative<HandoffRunnerError::AgentNotFound>(outcome.error().why)) return "no agent";
        return std::get<HandoffRunnerError::Other>(outcome.error().why).cause.what();
    }
    template <class T, class... A>
    T value(std::string_view sql, const A&... args) {
        return must(db_.query_scalar<T>(sql, args...));
    }

    std::string url_ = nubo::testing::fresh_database();
    core::db::Conn db_ = nubo::testing::open_conn(url_);
    world::WorldStore store_{nubo::testing::open_pool(url_)};
    nubo::testing::Factory make_{db_};
    Uuid owner_, device_, agent_;
};

TEST_F(Moves, RefusalsComeInOrderAndChangeNothing) {
    must(db_.exec("UPDATE world_runners SET capabilities = '{\"backends\":{\"cursor\":false}}' WHERE id = $1",
                  device_));
    struct Case {
        AgentMove move;
        std::string refusal;
    };
    const Case cases[] = {
        {to_device("Codex"), "CLI must be claude, codex, cursor, opencode or omp"},
        {to_device("codex", std::string(201, 'm')), "Model must be between 1 and 200 characters"},
        {to_device("codex", "  "), "Model must be between 1 and 200 characters"},
        {{device_, "codex", "gpt-5", "   ", std::nullopt}, "Carry-over memory must be between 1 and 50000 characters"},
        {{device_, "codex", "gpt-5", std::string(50'001, 'x'), std::nullopt},
         "Carry-over memory must be between 1 and 50000 characters"},
        // No world worker is connected to a test database.
        {{std::nullopt, "codex", "gpt-5", "m", std::nullopt},
         "No world server is running, so the cloud cannot run agents right now. Pick one of the devices instead."},
        {to_device("cursor"), "That device does not have this CLI installed"},
        {to_device("opencode"),
         "OpenCode is disabled on this device. Switch the agent to another CLI, or have a device admin set "
         "WORLD_ENABLE_OPENCODE=1 and restart the runner."},
        {{make_.device(make_.person()), "codex", "gpt-5", "m", std::nullopt}, "no runner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal(move(c.move)), c.refusal);
    }
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_sessions WHERE agent_id = $1", agent_), 0);

    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent_, device_));
    EXPECT_EQ(refusal(move(to_device("claude", "opus"))), "This agent already runs there with that CLI and model");
}

TEST_F(Moves, WorkInFlightHoldsTheMoveBackButADirectRunDoesNot) {
    auto main = make_.session(agent_);
    auto direct = make_.session(agent_, {.role = "direct"});
    auto direct_run = make_.run(direct, agent_, {.kind = "direct", .status = "running"});
    auto queued = make_.run(main, agent_);
    EXPECT_EQ(refusal(move(to_device())), "busy");
    must(db_.exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", queued));
    must(db_.exec("UPDATE agent_profiles SET inbox_claimed_by = 'runner:x' WHERE id = $1", agent_));
    EXPECT_EQ(refusal(move(to_device())), "busy");
    must(db_.exec("UPDATE agent_profiles SET inbox_claimed_by = NULL WHERE id = $1", agent_));

    auto moved = move(AgentMove{device_, " codex ", " gpt-5 ", " memory ", "tool"});
    ASSERT_TRUE(moved) << refusal(moved);
    EXPECT_TRUE(*moved);
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_sessions WHERE id = $1", main), "archived");
    EXPECT_EQ(value<std::string>("SELECT status FROM session_runs WHERE id = $1", direct_run), "running");
    EXPECT_EQ(value<std::string>("SELECT string_agg(role || ':' || backend || ':' || model || ':' || summary || ':' ||"
                                 " working_dir || ':' || (cli_session_id IS NULL), ',') FROM agent_sessions"
                                 " WHERE agent_id = $1 AND status <> 'archived' AND role <> 'direct'",
                                 agent_),
              "main:codex:gpt-5:memory:agents/" + core::to_string(agent_) + ":true");
    auto payload = value<json>("SELECT payload FROM world_events WHERE type = 'agent.updated' AND agent_id = $1",
                               agent_);
    EXPECT_EQ(payload["by"], "tool");
    EXPECT_EQ(payload["previous"], (json{{"cli", "claude"}, {"model", "opus"}, {"runner_id", nullptr}}));
}

TEST_F(Moves, APendingMoveIsAppliedOnceAndOnlyAsStored) {
    auto m = to_device();
    must(queue_move_in(db_, agent_, m));
    // A different move than the stored one is stale and changes nothing.
    auto other = to_device("codex", "o3");
    auto stale = move(other, true);
    ASSERT_TRUE(stale) << refusal(stale);
    EXPECT_FALSE(*stale);

    auto& io = nubo::testing::test_io();
    io.restart();
    int done = 0;
    for (int i = 0; i < 2; ++i) {
        core::asio::co_spawn(
            io, [&]() -> core::Task<void> { EXPECT_TRUE(co_await apply_pending_move(store_, agent_)); ++done; },
            core::asio::detached);
    }
    io.run();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'agent.updated' AND agent_id = $1",
                                  agent_),
              1);
    EXPECT_EQ(value<std::string>("SELECT model FROM agent_profiles WHERE id = $1", agent_), "gpt-5");
    EXPECT_TRUE(value<bool>("SELECT pending_move IS NULL FROM agent_profiles WHERE id = $1", agent_));
}

TEST_F(Moves, APendingMoveThatCanNeverSucceedIsClearedAndTold) {
    must(queue_move_in(db_, agent_, to_device()));
    must(db_.exec("UPDATE world_runners SET status = 'revoked' WHERE id = $1", device_));
    ASSERT_TRUE(nubo::testing::run_task(apply_pending_move(store_, agent_)));
    EXPECT_TRUE(value<bool>("SELECT pending_move IS NULL FROM agent_profiles WHERE id = $1", agent_));
    EXPECT_EQ(value<json>("SELECT payload FROM world_events WHERE type = 'agent.move_failed' AND agent_id = $1",
                          agent_),
              (json{{"error", "that device is gone"}, {"runner_id", core::to_string(device_)}}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'agent.move_failed'",
                                  agent_),
              1);

    // A stored move that does not read goes without a word.
    must(db_.exec("UPDATE agent_profiles SET pending_move = '{\"model\":\"x\"}' WHERE id = $1", agent_));
    ASSERT_TRUE(nubo::testing::run_task(apply_pending_move(store_, agent_)));
    EXPECT_TRUE(value<bool>("SELECT pending_move IS NULL FROM agent_profiles WHERE id = $1", agent_));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'agent.move_failed'"), 1);
}

TEST_F(Moves, InPlaceSwitchesAreToldFromMovesElsewhere) {
    must(db_.exec("UPDATE world_runners SET name = 'Studio' WHERE id = $1", device_));
    must(queue_move_in(db_, agent_, to_device()));
    EXPECT_FALSE(must(drop_in_place_move_in(db_, agent_)));
    EXPECT_EQ(must(move_queued_elsewhere_in(db_, agent_)), std::optional<std::string>("Studio"));
    EXPECT_EQ(must(in_place_switches_in(db_, {agent_})), std::vector<InPlaceSwitch>{});

    must(queue_move_in(db_, agent_, AgentMove{std::nullopt, "codex", "gpt-5", "m", std::nullopt}));
    EXPECT_EQ(must(in_place_switch_in(db_, agent_)), (std::optional<InPlaceSwitch>(InPlaceSwitch{agent_, "codex", "gpt-5"})));
    EXPECT_EQ(must(move_queued_elsewhere_in(db_, agent_)), std::nullopt);
    EXPECT_TRUE(must(drop_in_place_move_in(db_, agent_)));
    EXPECT_EQ(must(in_place_switch_in(db_, agent_)), std::nullopt);

    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent_, device_));
    must(queue_move_in(db_, agent_, AgentMove{std::nullopt, "codex", "gpt-5", "m", std::nullopt}));
    EXPECT_EQ(must(move_queued_elsewhere_in(db_, agent_)), std::optional<std::string>("the cloud"));
}

TEST(AgentMoveRecord, WritesEveryKeyAndReadsObjectsOrArrays) {
    AgentMove m{std::nullopt, "codex", "gpt-5", "memo", std::nullopt};
    EXPECT_EQ(core::json::to_text(m), R"({"runner_id":null,"cli":"codex","model":"gpt-5","summary":"memo","by":null})");
    EXPECT_EQ(core::json::read<AgentMove>(R"(["0b7f7d3e-4c55-4a5e-9f1e-2a9d3c8e1f00","c","m","s",null])")->cli,
              "c");
    EXPECT_FALSE(core::json::read<AgentMove>(R"({"cli":"c","cli":"d","model":"m","summary":"s"})"));
    EXPECT_FALSE(core::json::read<AgentMove>(R"({"model":"m","summary":"s"})"));
}

}  // namespace
}  // namespace nubo::runners
