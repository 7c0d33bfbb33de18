// Ending runs: the recorded diagnosis, the one end event per run, reminders for a missing report or
// verdict and the failure once they are used up, and the clearing of empty failed turns.
#include "shared/src/runs/run_endings.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/runs/nudges.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::runs {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;
using run_causes::Cause;

class RunEndings : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);
    Uuid quest_ = make_.quest(owner_, {.agent = agent_});
    Uuid task_ = make_.session(agent_, {.role = "task", .quest = quest_});

    Uuid run(const std::string& kind, const std::string& status, std::optional<Uuid> session = std::nullopt) {
        return make_.run(session.value_or(task_), agent_, {.kind = kind, .status = status, .quest = quest_});
    }
    void step(const Uuid& run, const std::string& kind, const std::string& body) {
        exec("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, $2, $3)", run, kind, body);
    }
    std::vector<Json> end_events(const Uuid& run) {
        auto rows = ok(db_.query("SELECT type, payload FROM world_events WHERE run_id = $1 AND type LIKE 'run.%' "
                                 "ORDER BY seq",
                                 run));
        std::vector<Json> out;
        for (auto row : rows)
            out.push_back({{"type", row.get<std::string>("type")}, {"payload", row.get<Json>("payload")}});
        return out;
    }
    template <class F>
    auto in_tx(F fn) {
        return ok(db_.transaction([&](core::db::Tx& tx) { return fn(tx); }));
    }
    NudgeOutcome nudge(Nudge kind, const Uuid& session, const Uuid& ended, std::optional<std::string> prompt = {},
                       bool prework = false) {
        return in_tx([&](auto& tx) { return nudge_missing_with_in(tx, session, kind, prompt, prework, ended); });
    }
    NudgeOutcome settle(const Uuid& run, const Uuid& session, bool verdict) {
        return nubo::testing::run_task(settle_missing(store_, run, session, "all done", verdict)).value();
    }
};

TEST_F(RunEndings, TheDiagnosisTakesTheLastWordsAndTheDetailsOfTheError) {
    auto failed = run("task", "failed");
    exec("UPDATE session_runs SET started_at = NOW() - interval '90 seconds', finished_at = NOW() WHERE id = $1",
         failed);
    step(failed, "text", "Session started: abc");
    step(failed, "text", "one");
    step(failed, "tool", "ran tests");
    step(failed, "result", "two");
    step(failed, "error", "three");
    exec("UPDATE session_runs SET retry_cause = 'cli_error' WHERE id = $1", run("task", "failed"));

    auto d = in_tx([&](auto& tx) {
        return record_run_end_in(tx, failed, "task",
                                 RunEndText{.error = "Codex failed. Details: first Details: exit status 3"});
    });
    EXPECT_EQ(d.tail, "one\ntwo\nthree\nexit status 3");
    EXPECT_EQ(d.turns, 2);
    EXPECT_EQ(d.duration_secs, 90);
    EXPECT_EQ(d.cause, Cause::cli_error);
    EXPECT_TRUE(d.auto_retried);
    EXPECT_EQ(scalar<std::string>("SELECT cause FROM session_runs WHERE id = $1", failed), "cli_error");
    EXPECT_EQ(scalar<Json>("SELECT diagnosis FROM session_runs WHERE id = $1", failed), d.to_json());

    struct Case {
        const char* name;
        std::string output;
        bool steps;
        std::string tail;
    };
    const Case cases[] = {
        {"blank output and no steps", " \n ", false, ""},
        {"an output", "the answer", true, "the answer"},
        {"a blank output with steps", "  ", true, "said something"},
    };
    for (const auto& c : cases) {
        auto r = run("task", "failed");
        if (c.steps) step(r, "text", "said something");
        auto got = in_tx([&](auto& tx) { return record_run_end_in(tx, r, "task", RunEndText{.output = c.output}); });
        EXPECT_EQ(got.tail, c.tail) << c.name;
        EXPECT_FALSE(got.auto_retried) << c.name;
    }
    EXPECT_FALSE(
        db_.transaction([&](auto& tx) { return record_run_end_in(tx, core::new_uuid(), "task", RunEndText{}); }));
}

TEST_F(RunEndings, ACompletedRunIsAnnouncedOnce) {
    auto done = run("task", "completed");
    exec("UPDATE session_runs SET cost_usd = 1.5 WHERE id = $1", done);
    EXPECT_TRUE(in_tx([&](auto& tx) { return announce_completed_in(tx, done); }));
    EXPECT_FALSE(in_tx([&](auto& tx) { return announce_completed_in(tx, done); }));
    auto events = end_events(done);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Json{{"type", "run.completed"}, {"payload", {{"cost_usd", 1.5}}}}));

    for (auto status : {"running", "failed"})
        EXPECT_FALSE(in_tx([&](auto& tx) { return announce_completed_in(tx, run("task", status)); })) << status;
    EXPECT_FALSE(in_tx([&](auto& tx) { return announce_completed_in(tx, core::new_uuid()); }));

    auto timed_out = run("task", "completed");
    exec("INSERT INTO world_events (type, agent_id, run_id) VALUES ('run.timed_out', $1, $2)", agent_, timed_out);
    EXPECT_FALSE(in_tx([&](auto& tx) { return announce_completed_in(tx, timed_out); }));
}

TEST_F(RunEndings, FailingACompletedRunAppendsAQuietFailureUnlessItWasAnnounced) {
    run_causes::Diagnosis d{.cause = Cause::no_report, .failure = "overloaded", .stage = "report", .reason = "why"};
    auto done = run("task", "completed");
    EXPECT_TRUE(in_tx([&](auto& tx) { return fail_completed_run_in(tx, done, "Too many requests", d, "task"); }));
    auto events = end_events(done);
    ASSERT_EQ(events.size(), 1u);
    const auto& p = events[0]["payload"];
    EXPECT_EQ(events[0]["type"], "run.failed");
    EXPECT_EQ(p["quiet"], true);
    EXPECT_EQ(p["cause"], "no_report");
    EXPECT_EQ(p["reason"], "why");
    EXPECT_EQ(p["task_id"], core::to_string(quest_));
    EXPECT_EQ(p["run_kind"], "task");
    EXPECT_EQ(p["failure"], "rate_limited") << "the failure of the error text, as the event log classifies it";
    EXPECT_FALSE(in_tx([&](auto& tx) { return fail_completed_run_in(tx, done, "again", d, "task"); }));

    auto announced = run("task", "completed");
    in_tx([&](auto& tx) { return announce_completed_in(tx, announced); });
    EXPECT_TRUE(in_tx([&](auto& tx) { return fail_completed_run_in(tx, announced, "late", d, "task"); }));
    EXPECT_EQ(end_events(announced).size(), 1u);
    auto row = ok(db_.query_one("SELECT status, error, cause FROM session_runs WHERE id = $1", announced));
    EXPECT_EQ(row.get<std::string>("status"), "failed");
    EXPECT_EQ(row.get<std::string>("error"), "late");
    EXPECT_EQ(row.get<std::string>("cause"), "no_report");
}

TEST_F(RunEndings, AReportIsAskedForTwiceThenTheRunFails) {
    auto first = run("task", "completed");
    auto asked = nudge(Nudge::report, task_, first);
    ASSERT_EQ(asked.kind, NudgeOutcome::Kind::nudged);
    auto reminder = ok(db_.query_one("SELECT kind, status, nudge, activity, timeout_secs, prompt, task_id "
                                     "FROM session_runs WHERE id = $1",
                                     *asked.run_id));
    EXPECT_EQ(reminder.get<std::string>("kind"), "followup");
    EXPECT_EQ(reminder.get<std::string>("nudge"), "report");
    EXPECT_EQ(reminder.get<std::string>("activity"), "Writing up the report");
    EXPECT_EQ(reminder.get<std::int32_t>("timeout_secs"), 3600);
    EXPECT_EQ(reminder.get<Uuid>("task_id"), quest_);
    EXPECT_TRUE(reminder.get<std::string>("prompt").starts_with(
        "[report missing]\nYour last message ended without the report block"));
    EXPECT_EQ(nudge(Nudge::report, task_, first).kind, NudgeOutcome::Kind::busy) << "while the reminder is queued";
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM session_runs WHERE session_id = $1", task_), 2);

    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", *asked.run_id);
    auto last = nudge(Nudge::report, task_, *asked.run_id);
    ASSERT_EQ(last.kind, NudgeOutcome::Kind::nudged);
    EXPECT_TRUE(scalar<std::string>("SELECT prompt FROM session_runs WHERE id = $1", *last.run_id)
                    .starts_with("[report missing]\nThis is the last reminder"));
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", *last.run_id);

    // A reminder that was itself retried does not count.
    auto retried = run("followup", "completed");
    exec("UPDATE session_runs SET nudge = 'report', retry_cause = 'cli_error' WHERE id = $1", retried);
    auto outcome = settle(*last.run_id, task_, false);
    EXPECT_EQ(outcome.kind, NudgeOutcome::Kind::exhausted);
    auto row = ok(db_.query_one("SELECT status, cause, error FROM session_runs WHERE id = $1", *last.run_id));
    EXPECT_EQ(row.get<std::string>("status"), "failed");
    EXPECT_EQ(row.get<std::string>("cause"), "no_report");
    EXPECT_EQ(row.get<std::string>("error"),
              "It ended without the report block, even after Nubo reminded it twice to finish and write one.");
    auto events = end_events(*last.run_id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "run.failed");
    EXPECT_EQ(events[0]["payload"]["quiet"], true);

    // A new ordinary run starts the count again.
    auto fresh = run("task", "completed");
    EXPECT_EQ(settle(fresh, task_, false).kind, NudgeOutcome::Kind::nudged);
    EXPECT_EQ(end_events(fresh), (std::vector<Json>{{{"type", "run.completed"}, {"payload", {{"cost_usd", 0.0}}}}}));
}

TEST_F(RunEndings, AVerdictIsAskedForOnceAndReopensTheReview) {
    auto review = make_.session(agent_, {.role = "review", .status = "failed", .parent = task_, .quest = quest_});
    auto ended = run("review", "completed", review);
    auto asked = nudge(Nudge::verdict, review, ended, std::string("Give your verdict now."));
    ASSERT_EQ(asked.kind, NudgeOutcome::Kind::nudged);
    auto reminder = ok(db_.query_one("SELECT kind, prompt, activity FROM session_runs WHERE id = $1", *asked.run_id));
    EXPECT_EQ(reminder.get<std::string>("kind"), "review");
    EXPECT_EQ(reminder.get<std::string>("prompt"), "Give your verdict now.");
    EXPECT_EQ(reminder.get<std::string>("activity"), "Waiting for the review verdict");
    EXPECT_EQ(scalar<std::string>("SELECT status FROM agent_sessions WHERE id = $1", review), "active");

    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", *asked.run_id);
    EXPECT_EQ(settle(*asked.run_id, review, true).kind, NudgeOutcome::Kind::exhausted);
    auto row = ok(db_.query_one("SELECT cause, error FROM session_runs WHERE id = $1", *asked.run_id));
    EXPECT_EQ(row.get<std::string>("cause"), "no_verdict");
    EXPECT_EQ(row.get<std::string>("error"),
              "It ended without a verdict, even after Nubo asked it once to finish and give one.");

    EXPECT_EQ(nudge(Nudge::verdict, task_, ended).kind, NudgeOutcome::Kind::exhausted) << "a task session";
    EXPECT_EQ(nudge(Nudge::report, core::new_uuid(), ended).kind, NudgeOutcome::Kind::exhausted);
}

TEST_F(RunEndings, APreworkRunThatNoLongerHoldsItsPhaseIsNotReminded) {
    exec("UPDATE agent_sessions SET asked_by = '{\"before_big_work_phase\": \"pending\"}' WHERE id = $1", task_);
    auto older = run("task", "completed");
    auto newer = run("followup", "completed");
    exec("UPDATE session_runs SET finished_at = NOW() - interval '1 hour' WHERE id = $1", older);
    exec("UPDATE session_runs SET finished_at = NOW() WHERE id = $1", newer);
    EXPECT_EQ(nudge(Nudge::report, task_, older, {}, true).kind, NudgeOutcome::Kind::busy);
    EXPECT_EQ(nudge(Nudge::report, task_, newer, {}, true).kind, NudgeOutcome::Kind::nudged);
}

TEST_F(RunEndings, TidyingDeletesOnlyEmptyFailedTurnsThatAreNotTheNewest) {
    auto main = make_.session(agent_);
    auto turn = [&](const char* status, const char* set) {
        auto id = run("turn", status, main);
        exec(std::string("UPDATE session_runs SET created_at = NOW() - interval '5 hours'") + set + " WHERE id = $1",
             id);
        return id;
    };
    auto empty = turn("failed", "");
    auto blank = turn("timed_out", ", output = E' \\n'");
    auto with_output = turn("failed", ", output = 'half'");
    auto with_cost = turn("failed", ", cost_usd = 0.1");
    auto with_tokens = turn("failed", ", output_tokens = 3");
    auto aside_session = make_.session(agent_, {.role = "aside"});
    auto not_main = run("turn", "failed", aside_session);
    exec("UPDATE session_runs SET created_at = NOW() - interval '5 hours' WHERE id = $1", not_main);
    run("aside", "failed", aside_session);
    auto newest = run("turn", "failed", main);
    exec("UPDATE session_runs SET created_at = NOW() - interval '4 hours' WHERE id = $1", newest);

    EXPECT_EQ(ok(tidy_failed_turns_in(db_, agent_, 6)), 0u);
    EXPECT_EQ(ok(tidy_failed_turns_in(db_, core::new_uuid(), 2)), 0u);
    EXPECT_EQ(ok(tidy_failed_turns_in(db_, agent_, 2)), 2u);
    auto left = [&](const Uuid& id) {
        return scalar<bool>("SELECT EXISTS (SELECT 1 FROM session_runs WHERE id = $1)", id);
    };
    EXPECT_FALSE(left(empty));
    EXPECT_FALSE(left(blank));
    for (const auto& id : {with_output, with_cost, with_tokens, not_main, newest}) EXPECT_TRUE(left(id));
}

}  // namespace
}  // namespace nubo::runs
