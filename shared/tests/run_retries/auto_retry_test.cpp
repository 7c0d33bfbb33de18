// Retrying failed quest work by itself, against a real database.
#include "shared/src/run_retries/auto_retry.hpp"

#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "core/time.hpp"
#include "shared/tests/context/context_fixture.hpp"

namespace nubo::run_retries {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nubo::testing::must;
using nubo::testing::run_task;
using run_causes::Cause;
using run_causes::Diagnosis;

class AutoRetry : public nubo::testing::ContextStore {
protected:
    // A failed run of a quest's task session, whose session keeps a back-end conversation unless
    // told otherwise.
    Uuid failed(std::string kind, std::optional<Uuid> quest = std::nullopt, bool resumable = true) {
        if (!quest) quest = make_.quest(owner_, {.title = "Ship it", .agent = agent_, .status = "in_progress"});
        auto session = make_.session(agent_, {.role = "task", .status = "failed", .quest = quest});
        if (resumable) exec("UPDATE agent_sessions SET cli_session_id = 'thread-9' WHERE id = $1", session);
        auto id = make_.run(session, agent_, {.kind = kind, .status = "failed", .quest = quest});
        exec("UPDATE session_runs SET prompt = 'do the work' WHERE id = $1", id);
        return id;
    }
    static Diagnosis diagnosis(Cause cause, std::optional<std::string> failure = std::nullopt) {
        Diagnosis d;
        d.cause = cause;
        d.failure = std::move(failure);
        d.stage = "run";
        d.reason = "it broke";
        return d;
    }
    std::optional<Uuid> retry(const Uuid& run, const Diagnosis& d) { return must(run_task(auto_retry(store_, run, d))); }
    // Seconds from now to the copy's earliest start.
    double wait_of(const Uuid& copy) {
        return value<double>("SELECT EXTRACT(EPOCH FROM not_before - NOW())::float8 FROM session_runs WHERE id = $1",
                             copy);
    }
    std::int64_t retry_count(const Uuid& run) {
        return value<std::int64_t>("SELECT COALESCE((request->>'retry')::bigint, 0) FROM session_runs WHERE id = $1",
                                   run);
    }
    std::int64_t count(std::string_view sql) { return value<std::int64_t>(sql); }
};

TEST_F(AutoRetry, AUsageLimitWaitsForItsResetAtMostSixHoursAndOncePerQuest) {
    auto quest = make_.quest(owner_, {.title = "Ship it", .agent = agent_, .status = "in_progress"});
    auto first = failed("task", quest);
    auto d = diagnosis(Cause::cli_error, "usage_limit");
    d.resets_at = core::now() + 10h;
    auto copy = retry(first, d).value();

    EXPECT_NEAR(wait_of(copy), 6 * 3600, 120);
    auto row = must(db_.query_one("SELECT kind, prompt, retry_cause, activity FROM session_runs WHERE id = $1", copy));
    EXPECT_EQ(row.get<std::string>("retry_cause"), "cli_error");
    EXPECT_EQ(row.get<std::string>("activity"), "Trying again after a hiccup");
    EXPECT_EQ(row.get<std::string>("kind"), "followup") << "a resumable task goes on in its conversation";
    EXPECT_EQ(row.get<std::string>("prompt"), kInterruptionResumePrompt);
    EXPECT_EQ(retry_count(copy), retry_count(first) + 1);
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT retried_as FROM session_runs WHERE id = $1", first), copy);
    EXPECT_EQ(value<std::string>("SELECT s.status FROM agent_sessions s JOIN session_runs r ON r.session_id = s.id "
                                 "WHERE r.id = $1",
                                 first),
              "active");

    auto event = must(db_.query_one("SELECT run_id, payload FROM world_events WHERE type = 'run.retrying'"));
    EXPECT_EQ(event.get<Uuid>("run_id"), copy);
    auto payload = event.get<json>("payload");
    EXPECT_EQ(payload["failed_run_id"], core::to_string(first));
    EXPECT_EQ(payload["quiet"], true);
    EXPECT_EQ(payload["cause"], "cli_error");
    EXPECT_TRUE(payload["retry_at"].is_string());

    EXPECT_EQ(retry(failed("task", quest), diagnosis(Cause::cli_error, "network")), std::nullopt)
        << "a quest is retried once for cli_error";
    auto update = retry(failed("task", quest), diagnosis(Cause::cli_error, "update")).value();
    EXPECT_NEAR(wait_of(update), 0, 60);
    EXPECT_EQ(value<std::string>("SELECT prompt FROM session_runs WHERE id = $1", update), kUpdateResumePrompt);
    EXPECT_EQ(value<std::string>("SELECT retry_cause FROM session_runs WHERE id = $1", update), "update");
    EXPECT_EQ(retry_count(update), 0) << "an update does not count as a retry";
    EXPECT_TRUE(retry(failed("task", quest), diagnosis(Cause::never_started))) << "never_started has its own once";
}

TEST_F(AutoRetry, WhatIsNotRetried) {
    struct Case {
        const char* name;
        std::string kind;
        Diagnosis diagnosis;
        bool quest = true;
        bool resumable = true;
    };
    auto retried = diagnosis(Cause::cli_error, "network");
    retried.auto_retried = true;
    const Case cases[] = {
        {"a turn", "turn", diagnosis(Cause::cli_error, "network")},
        {"an aside", "aside", diagnosis(Cause::never_started)},
        {"a run without a quest", "task", diagnosis(Cause::never_started), false},
        {"a follow-up whose session lost its conversation", "followup", diagnosis(Cause::cli_error, "network"), true,
         false},
        {"not transient", "task", diagnosis(Cause::cli_error, "auth")},
        {"no failure kind", "task", diagnosis(Cause::cli_error)},
        {"timed out", "task", diagnosis(Cause::timed_out)},
        {"already retried", "task", retried},
    };
    for (const auto& c : cases) {
        std::optional<Uuid> run;
        if (c.quest) {
            run = failed(c.kind, std::nullopt, c.resumable);
        } else {
            run = make_.run(make_.session(agent_, {.role = "task"}), agent_, {.kind = c.kind, .status = "failed"});
        }
        EXPECT_EQ(retry(*run, c.diagnosis), std::nullopt) << c.name;
    }
    EXPECT_EQ(count("SELECT count(*) FROM session_runs WHERE status = 'queued'"), 0);

    for (const char* status : {"done", "cancelled"}) {
        auto quest = make_.quest(owner_, {.agent = agent_, .status = status});
        EXPECT_EQ(retry(failed("task", quest), diagnosis(Cause::never_started)), std::nullopt) << status;
    }
}

TEST_F(AutoRetry, AReviewIsRunAgainAsAReviewAndAFreshTaskKeepsItsPrompt) {
    auto review = retry(failed("review"), diagnosis(Cause::cli_error, "overloaded")).value();
    auto row = must(db_.query_one("SELECT kind, prompt FROM session_runs WHERE id = $1", review));
    EXPECT_EQ(row.get<std::string>("kind"), "review");
    EXPECT_EQ(row.get<std::string>("prompt"), "do the work");

    auto task = retry(failed("task", std::nullopt, false), diagnosis(Cause::cli_error, "overloaded")).value();
    EXPECT_EQ(value<std::string>("SELECT kind FROM session_runs WHERE id = $1", task), "task");
    EXPECT_NEAR(wait_of(task), 20, 10);
}

TEST_F(AutoRetry, APreworkTaskRecordsItsRetryOnTheSession) {
    auto run = failed("task");
    auto session = value<Uuid>("SELECT session_id FROM session_runs WHERE id = $1", run);
    exec("UPDATE agent_sessions SET asked_by = '{\"before_big_work_phase\":\"pending\"}' WHERE id = $1", session);
    auto copy = retry(run, diagnosis(Cause::never_started)).value();
    EXPECT_EQ(value<std::string>("SELECT asked_by->>'before_big_work_retry' FROM agent_sessions WHERE id = $1",
                                 session),
              core::to_string(copy));
}

TEST_F(AutoRetry, NoCopyWithoutItsEvent) {
    auto run = failed("task");
    {
        nubo::testing::FailingInserts refuse(db_, "world_events", "NEW.type = 'run.retrying'");
        EXPECT_FALSE(run_task(auto_retry(store_, run, diagnosis(Cause::never_started))));
    }
    EXPECT_EQ(count("SELECT count(*) FROM session_runs WHERE status = 'queued'"), 0);
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT retried_as FROM session_runs WHERE id = $1", run), std::nullopt);
}

}  // namespace
}  // namespace nubo::run_retries
