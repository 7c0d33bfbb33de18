// Queuing runs: the insert and the wake-ups it sends at commit, copies for retries, the activity
// line with its event, the latest automatic review, halting a quest and unforking queued runs.
#include "shared/src/runs/runs.hpp"

#include "core/json/writer.hpp"
#include "core/tests/support/notifications.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nubo::runs {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class Runs : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);

    NewRun run_in(const Uuid& session, std::string status) {
        return NewRun{.session_id = session, .agent_id = agent_, .kind = "task", .status = std::move(status),
                      .prompt = "do it"};
    }
};

std::vector<std::string> heard(const std::vector<std::string>& channels, const std::function<core::Task<void>()>& act) {
    return nubo::testing::heard(nubo::testing::fresh_database(), channels, act);
}

TEST_F(Runs, AQueuedRunWakesItsDeviceAtCommitAndARunningOneNothing) {
    auto device = make_.device(owner_);
    exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", device, agent_);
    auto session = make_.session(agent_, {.role = "task"});

    SessionRun queued, running;
    auto got = heard({"session_runs", "runner_jobs"}, [&]() -> core::Task<void> {
        queued = (co_await create_run(store_, run_in(session, "queued"))).value();
        running = (co_await create_run(store_, run_in(session, "running"))).value();
    });
    EXPECT_EQ(got, (std::vector<std::string>{"session_runs:" + core::to_string(queued.id),
                                             "runner_jobs:" + core::to_string(device)}));
    EXPECT_FALSE(queued.started_at);
    EXPECT_TRUE(running.started_at);
    EXPECT_EQ(queued.status, "queued");
    EXPECT_EQ(queued.timeout_secs, 3600);
    EXPECT_FALSE(queued.request);

    // Inside a transaction that rolls back, nothing is queued and nobody is woken.
    got = heard({"session_runs"}, [&]() -> core::Task<void> {
        auto rolled = db_.transaction([&](core::db::Tx& tx) -> Result<void> {
            NUBO_TRY(create_run_in(tx, run_in(session, "queued")));
            return fail("changed my mind");
        });
        EXPECT_FALSE(rolled);
        co_return;
    });
    EXPECT_TRUE(got.empty());
}

TEST_F(Runs, ACopyQueuesTheSourceAgainAndCountsTheRetryWhenAsked) {
    auto session = make_.session(agent_, {.role = "task"});
    struct Case {
        const char* name;
        std::optional<Json> request;
        bool count;
        std::optional<Json> copied;
    };
    const Case cases[] = {
        {"a second retry", Json{{"retry", 2}, {"x", 1}}, true, Json{{"retry", 3}, {"x", 1}}},
        {"a first retry", std::nullopt, true, Json{{"retry", 1}}},
        {"not counted", Json{{"retry", 2}}, false, Json{{"retry", 2}}},
        {"nothing to copy", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto source = make_.run(session, agent_, {.kind = "followup", .status = "failed"});
        exec("UPDATE session_runs SET request = $2, nudge = 'report', fork_from = $3, timeout_secs = 60 WHERE id = $1",
             source, c.request, session);
        auto copy = ok(clone_run_in(db_, source, RunCopy{.prompt = "again", .count_retry = c.count}));
        EXPECT_EQ(copy.request, c.copied) << c.name;
        EXPECT_EQ(copy.status, "queued");
        EXPECT_EQ(copy.kind, "followup");
        EXPECT_EQ(copy.timeout_secs, 60);
        EXPECT_FALSE(copy.fork_from);
        EXPECT_EQ(scalar<std::string>("SELECT nudge FROM session_runs WHERE id = $1", copy.id), "report");
        EXPECT_EQ(scalar<Uuid>("SELECT retried_as FROM session_runs WHERE id = $1", source), copy.id);
    }

    auto source = make_.run(session, agent_, {.kind = "followup", .status = "failed"});
    auto first = ok(clone_run_in(db_, source, RunCopy{.kind = "task", .prompt = "p", .retry_cause = "cli_error"}));
    auto second = ok(clone_run_in(db_, source, RunCopy{.prompt = "p"}));
    EXPECT_EQ(first.kind, "task");
    EXPECT_EQ(scalar<std::string>("SELECT retry_cause FROM session_runs WHERE id = $1", first.id), "cli_error");
    EXPECT_EQ(scalar<Uuid>("SELECT retried_as FROM session_runs WHERE id = $1", source), second.id);
    EXPECT_FALSE(db_.transaction([&](auto& tx) { return clone_run_in(tx, core::new_uuid(), RunCopy{}); }));
}

TEST_F(Runs, TheActivityAndItsEventChangeTogether) {
    auto quest = make_.quest(owner_, {.agent = agent_});
    auto session = make_.session(agent_, {.role = "task", .quest = quest});
    auto run = *ok(get_run_in(db_, make_.run(session, agent_, {.kind = "task", .quest = quest})));
    auto events = [&] {
        return scalar<Json>("SELECT COALESCE(jsonb_agg(payload ORDER BY seq), '[]') FROM world_events "
                            "WHERE type = 'run.activity' AND run_id = $1",
                            run.id);
    };
    auto set = [&](std::string_view text) {
        return db_.transaction([&](auto& tx) { return set_run_activity_in(tx, run, text); });
    };
    ok(set("Reviewing"));
    ok(set("Reviewing"));
    EXPECT_EQ(events(),
              Json::array({{{"text", "Reviewing"}, {"run_kind", "task"}, {"task_id", core::to_string(quest)}}}));

    // A failed append leaves the activity as it was: no change is reported lost or made unseen.
    exec("CREATE FUNCTION pg_temp.refuse() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'no room'; END $$");
    exec("CREATE TRIGGER refuse BEFORE INSERT ON world_events FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse()");
    EXPECT_FALSE(set("Publishing"));
    exec("DROP TRIGGER refuse ON world_events");
    EXPECT_EQ(scalar<std::string>("SELECT activity FROM session_runs WHERE id = $1", run.id), "Reviewing");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Runs, TheLatestReviewIsAnAutomaticOneSinceTheWorkLastChanged) {
    auto task = make_.session(agent_, {.role = "task"});
    auto review = make_.session(agent_, {.role = "review", .parent = task});
    auto by_hand = make_.session(agent_, {.role = "review", .parent = task});
    exec("UPDATE agent_sessions SET asked_by = '{\"manual\": true}' WHERE id = $1", by_hand);
    auto at = [&](const Uuid& session, const char* kind, const char* status, int minute, const char* output) {
        auto id = make_.run(session, agent_, {.kind = kind, .status = status});
        exec("UPDATE session_runs SET created_at = NOW() - make_interval(mins => 100 - $2), output = $3 WHERE id = $1",
             id, minute, std::string(output));
        return id;
    };
    at(task, "task", "completed", 1, "work");
    EXPECT_FALSE(ok(latest_review_output_in(db_, task)));
    at(review, "review", "completed", 2, "first review");
    auto unfinished = at(review, "review", "failed", 3, "no verdict given");
    exec("UPDATE session_runs SET cause = 'no_verdict' WHERE id = $1", unfinished);
    at(by_hand, "review", "completed", 4, "asked by hand");
    EXPECT_EQ(ok(latest_review_output_in(db_, task)), "no verdict given");

    auto unchanged = at(task, "followup", "completed", 5, "nothing to do");
    exec("UPDATE session_runs SET unchanged_work = true WHERE id = $1", unchanged);
    EXPECT_EQ(ok(latest_review_output_in(db_, task)), "no verdict given");
    at(task, "followup", "completed", 6, "fixed");
    EXPECT_FALSE(ok(latest_review_output_in(db_, task)));
}

TEST_F(Runs, HaltingAQuestCancelsItsQueuedWorkAndNamesItsRunningWork) {
    auto quest = make_.quest(owner_, {.agent = agent_});
    auto task = make_.session(agent_, {.role = "task", .quest = quest});
    auto main = make_.session(agent_);
    make_.run(task, agent_, {.kind = "task", .status = "queued", .quest = quest});
    make_.run(task, agent_, {.kind = "review", .status = "queued"});
    auto running = make_.run(task, agent_, {.kind = "followup", .status = "running", .quest = quest});
    auto turn = make_.run(main, agent_, {.kind = "turn", .status = "queued"});

    auto halted = ok(halt_task_runs_in(db_, quest, "the quest was cancelled"));
    EXPECT_EQ(halted.cancelled, 2u);
    EXPECT_EQ(halted.running, std::vector<Uuid>{running});
    EXPECT_EQ(scalar<std::string>("SELECT status FROM session_runs WHERE id = $1", turn), "queued");
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM session_runs WHERE status = 'cancelled' AND agent_id = $1 "
                                   "AND error = 'the quest was cancelled' AND finished_at IS NOT NULL",
                                   agent_),
              2);
}

TEST_F(Runs, UnforkingStartsEachQueuedForkFreshWithTheMemoryOfItsBackEnd) {
    auto main = make_.session(agent_);
    auto on_codex = make_.session(agent_, {.role = "aside"});
    auto on_claude = make_.session(agent_, {.role = "aside"});
    auto quick = make_.session(agent_, {.role = "quick", .parent = main});
    exec("UPDATE agent_sessions SET backend = 'claude', usage_baseline = '{\"input_tokens\": 9}' WHERE id = $1",
         on_claude);
    auto fork = [&](const Uuid& session, const char* kind, std::optional<Uuid> from) {
        auto id = make_.run(session, agent_, {.kind = kind});
        exec("UPDATE session_runs SET fork_from = $2 WHERE id = $1", id, from);
        return id;
    };
    auto a = fork(on_codex, "aside", main);
    auto b = fork(on_claude, "aside", main);
    auto q = fork(quick, "quick", std::nullopt);
    auto other_kind = fork(on_codex, "direct", main);

    ok(unfork_queued_runs_in(db_, main, {"aside", "quick"},
                             {{"codex memory", "codex"}, {"claude memory", "claude"}}));
    auto prompt = [&](const Uuid& id) {
        return scalar<std::string>("SELECT prompt FROM session_runs WHERE id = $1", id);
    };
    EXPECT_EQ(prompt(a), "codex memory\n\np");
    EXPECT_EQ(prompt(b), "claude memory\n\np");
    EXPECT_EQ(prompt(q), "codex memory\n\np");
    EXPECT_EQ(prompt(other_kind), "p");
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM session_runs WHERE fork_from IS NOT NULL AND agent_id = $1",
                                   agent_),
              1);
    EXPECT_EQ(scalar<Json>("SELECT usage_baseline FROM agent_sessions WHERE id = $1", on_claude), Json::object());
}

TEST_F(Runs, RecordsWriteTheirKeysInOrderAndReadOnlyWhatAQuerySelects) {
    auto session = make_.session(agent_, {.role = "task"});
    auto run = *ok(get_run_in(db_, make_.run(session, agent_)));
    auto row = ok(db_.query_one("SELECT id, session_id, agent_id, task_id, kind, status, fork_from, prompt, output, "
                                "error, timeout_secs, cost_usd, input_tokens, cached_input_tokens, output_tokens, "
                                "created_at, started_at, finished_at FROM session_runs WHERE id = $1",
                                run.id));
    EXPECT_FALSE(SessionRun::from_row(row).request);

    SessionRunView view{.run = run, .waiting_for = "disk"};
    auto text = core::json::to_text(view);
    EXPECT_LT(text.find("\"request\":null"), text.find("\"retryable\":false"));
    EXPECT_NE(text.find("\"retry_mode\":null,\"steered_into\":null,\"interrupt\":false,\"waiting_for\":\"disk\"}"),
              std::string::npos);
    EXPECT_EQ(core::json::to_text(RetriedRun{.retry_mode = "restart"}), R"({"run":null,"retry_mode":"restart"})");
    EXPECT_EQ(ok(last_run_id_in(db_, session)), run.id);
    EXPECT_FALSE(ok(last_run_id_in(db_, core::new_uuid())));
}

}  // namespace
}  // namespace nubo::runs
