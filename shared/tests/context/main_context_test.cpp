// The main conversation as a whole against a real database: how a run's context path is marked and
// told, whether a quest forks the main session, and shrinking it after a turn overflowed.
#include "shared/src/context_budget/main_context.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/context_budget/run_context.hpp"
#include "shared/tests/context/context_fixture.hpp"

namespace nubo::context_budget {
namespace {

using nlohmann::json;
using nubo::testing::must;
using nubo::testing::run_task;

class MainContext : public nubo::testing::ContextStore {
protected:
    ForkChoice choose(const Uuid& main, context::QuestContext level = context::QuestContext::full) {
        return must(run_task(fork_choice(store_, profile(), session(main), std::nullopt, level)));
    }
    std::int64_t events(std::string_view type) {
        return value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = $1", type);
    }
};

TEST_F(MainContext, PathsMergeTheirNotesAndTellTheirLine) {
    auto main = main_session();
    auto id = run(main, "p", std::nullopt, 0);
    must(mark_context_path_in(db_, id, ContextPath::native, json{{"need", 1}}));
    EXPECT_EQ(value<json>("SELECT context_note FROM session_runs WHERE id = $1", id), (json{{"need", 1}}));
    exec("UPDATE session_runs SET context_note = '{\"need\": 5, \"budget\": 9000}' WHERE id = $1", id);
    must(mark_context_path_in(db_, id, ContextPath::checkpoint, json{{"need", 12000}}));
    EXPECT_EQ(value<json>("SELECT context_note FROM session_runs WHERE id = $1", id),
              (json{{"need", 12000}, {"budget", 9000}}));
    EXPECT_EQ(must(run_context_in(db_, id)),
              "Context: continued in a fresh session from a checkpoint before this request (about 12 thousand tokens "
              "against a budget of 9 thousand).");

    struct Case {
        const char* note;
        std::optional<std::string> line;
    };
    const Case unmarked[] = {
        {nullptr, std::nullopt},
        {R"({"need": 1})", std::nullopt},
        {R"({"recovered_by": 7})", std::nullopt},
        {R"({"recovered_by": "0123456789abcdef"})", "Context: it ran out of context and continues in run 01234567."},
    };
    for (const auto& c : unmarked) {
        exec("UPDATE session_runs SET context_path = NULL, context_note = $2::jsonb WHERE id = $1", id,
             c.note ? std::optional<std::string>(c.note) : std::nullopt);
        EXPECT_EQ(must(run_context_in(db_, id)), c.line) << (c.note ? c.note : "null");
    }
    EXPECT_EQ(must(run_context_in(db_, core::new_uuid())), std::nullopt);

    auto facts = must(run_facts_in(db_, id)).value();
    EXPECT_EQ(facts.queued_at, value<Timestamp>("SELECT created_at FROM session_runs WHERE id = $1", id));
    exec("UPDATE session_runs SET queue_at = '2030-01-01T00:00:00Z' WHERE id = $1", id);
    EXPECT_EQ(core::to_rfc3339(must(run_facts_in(db_, id))->queued_at), "2030-01-01T00:00:00Z");
    EXPECT_EQ(must(run_facts_in(db_, core::new_uuid())), std::nullopt);
}

TEST_F(MainContext, AMainSessionTooLargeToForkIsCompactedOnlyOnceItGrew) {
    // A floor of 120,000 against codex's fork limit of 140,000 for an unknown model: no new
    // compaction until the session passes 120,000 + 35,000.
    auto main = main_session();
    ASSERT_EQ(context::fork_limit("codex", "m"), 140'000);
    exec("UPDATE agent_sessions SET compact_floor = 120000, context_tokens = 155000 WHERE id = $1", main);
    auto fresh = std::get<Fresh>(choose(main));
    EXPECT_FALSE(fresh.compacting);
    EXPECT_EQ(fresh.fork_limit, 140'000);
    EXPECT_EQ(fresh.used_tokens, 155'000);
    EXPECT_EQ(inbox_count("context.compact"), 0);

    exec("UPDATE agent_sessions SET context_tokens = 155001 WHERE id = $1", main);
    EXPECT_TRUE(std::get<Fresh>(choose(main)).compacting);
    EXPECT_EQ(value<json>("SELECT payload - 'from_owner' - 'trusted' FROM agent_inbox WHERE agent_id = $1", agent_),
              (json{{"origin", "fork"}, {"used_tokens", 155001}, {"fork_limit", 140000}, {"failed_before", false}}));

    // Near the limit but not over it, and no failed fork: fresh without asking.
    exec("UPDATE agent_sessions SET context_tokens = 100001 WHERE id = $1", main);
    EXPECT_FALSE(std::get<Fresh>(choose(main)).compacting);
    EXPECT_EQ(events("agent.context"), 1);

    EXPECT_TRUE(std::holds_alternative<Lean>(choose(main, context::QuestContext::lean)));
    exec("UPDATE agent_sessions SET context_tokens = 0 WHERE id = $1", main);
    EXPECT_TRUE(std::holds_alternative<Fork>(choose(main)));
}

TEST_F(MainContext, AForkThatDiedAtOnceStopsTheNextOne) {
    auto main = main_session();
    auto task = make_.session(agent_, {.role = "task"});
    auto fork = [&](int turns, int seconds) {
        auto id = run(task, "fork", std::nullopt, seconds, "task", "failed");
        exec("UPDATE session_runs SET fork_from = $2, cause = 'cli_error', created_at = NOW() + make_interval(secs "
             "=> $4), diagnosis = jsonb_build_object('failure', 'context_too_long', 'turns', $3) WHERE id = $1",
             id, main, turns, seconds);
    };
    fork(2, 1);
    EXPECT_TRUE(std::holds_alternative<Fork>(choose(main))) << "two turns in, it was no instant death";
    fork(1, 2);
    auto fresh = std::get<Fresh>(choose(main));
    EXPECT_TRUE(fresh.compacting) << "the failed fork asks for a compaction even below the limit";

    exec("UPDATE agent_inbox SET status = 'done' WHERE agent_id = $1", agent_);
    auto compact = run(main, "/compact", "ok", 0);
    exec("UPDATE session_runs SET created_at = NOW() + interval '1 hour' WHERE id = $1", compact);
    EXPECT_TRUE(std::holds_alternative<Fork>(choose(main))) << "forks before the compaction no longer count";
}

TEST_F(MainContext, AnOverflowedTurnQueuesAResetOrACompaction) {
    auto main = main_session();
    exec("UPDATE agent_sessions SET context_tokens = 1234 WHERE id = $1", main);
    auto recover = [&](std::string failure, bool reset = false) {
        return must(run_task(recover_main_overflow(store_, agent_, std::move(failure), reset)));
    };
    const std::string overflow = "prompt is too long: 210000 tokens > 200000 maximum";
    ASSERT_TRUE(cli_errors::is_context_too_long(overflow));
    EXPECT_EQ(recover("network unreachable"), std::nullopt);

    auto failed = run(main, "hi", std::nullopt, 1, "turn", "failed");
    exec("UPDATE session_runs SET context_note = '{\"origin\": \"mine\", \"kept\": 1}' WHERE id = $1", failed);
    EXPECT_EQ(recover(overflow), "compact");
    EXPECT_EQ(value<json>("SELECT context_note FROM session_runs WHERE id = $1", failed),
              (json{{"origin", "overflow"}, {"kept", 1}, {"used_tokens", 1234}, {"budget", 140000}, {"action", "compact"}}));

    run(main, "/compact", "ok", 2);
    nubo::testing::LogCapture log("nubo_shared::context_budget");
    EXPECT_EQ(recover(overflow), "reset") << "a compaction that did not help";
    EXPECT_EQ(value<json>("SELECT payload FROM agent_inbox WHERE agent_id = $1 AND kind = 'context.reset'", agent_)["origin"],
              "overflow");
    EXPECT_EQ(value<std::string>("SELECT context_path FROM session_runs WHERE id = $1", failed), "recovery");
    EXPECT_EQ(log.with_message("Main session overflowed, shrinking it before the next turn").size(), 1u);
    EXPECT_EQ(recover(overflow), std::nullopt) << "a reset is already waiting";
    EXPECT_EQ(inbox_count("context.reset"), 1);
    EXPECT_EQ(events("agent.context"), 2);
    auto payload = value<json>("SELECT payload FROM world_events WHERE type = 'agent.context' ORDER BY seq DESC LIMIT 1");
    EXPECT_EQ(payload["quiet"], true);
    EXPECT_EQ(payload["pending"], "reset");
}

}  // namespace
}  // namespace nubo::context_budget
