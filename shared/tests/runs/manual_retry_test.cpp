// Retrying a failed run by hand, against a real database: what each kind re-opens, and the
// refusals that change nothing.
#include "shared/src/runs/manual_retry.hpp"

#include "shared/tests/context/context_fixture.hpp"

namespace nubo::runs {
namespace {

using nubo::testing::must;

class ManualRetry : public nubo::testing::ContextStore {
protected:
    struct Shape {
        std::string kind = "task";
        std::string role = "task";
        std::string session_status = "failed";
        std::string quest_status = "failed";
        std::string run_status = "failed";
        bool quest = true;
    };
    Uuid failed(const Shape& shape) {
        std::optional<Uuid> quest;
        if (shape.quest) quest = make_.quest(owner_, {.agent = agent_, .status = shape.quest_status});
        auto session = make_.session(agent_, {.role = shape.role, .status = shape.session_status, .quest = quest});
        exec("UPDATE agent_sessions SET working_dir = 'tasks/q/api' WHERE id = $1", session);
        auto run = make_.run(session, agent_, {.kind = shape.kind, .status = shape.run_status, .quest = quest});
        exec("UPDATE session_runs SET prompt = 'go on' WHERE id = $1", run);
        return run;
    }
    Result<std::optional<RetriedRun>> retry(const Uuid& run) {
        return db_.transaction([&](core::db::Tx& tx) { return retry_run_in(tx, run, owner_); });
    }
};

TEST_F(ManualRetry, RefusalsNameTheReasonAndChangeNothing) {
    struct Case {
        Shape shape;
        std::string sentence;
    };
    const Case cases[] = {
        {{.run_status = "completed"}, "only failed or timed out runs can be retried"},
        {{.session_status = "archived"}, "archived sessions cannot be retried"},
        {{.quest_status = "in_progress"}, "this task attempt is no longer retryable"},
        {{.quest = false}, "task runs need a linked quest"},
        {{.kind = "aside", .role = "aside", .session_status = "active", .quest = false},
         "this aside is no longer retryable"},
        {{.kind = "followup", .session_status = "active"}, "this follow-up is no longer retryable"},
        {{.kind = "review", .role = "review", .quest_status = "in_progress"},
         "this review attempt is no longer retryable"},
        {{.kind = "publish"}, "this run type cannot be retried"},
        {{.kind = "turn", .role = "main", .session_status = "active", .quest = false},
         "this turn is already scheduled to retry"},
    };
    inbox("message");
    for (const auto& c : cases) {
        auto run = failed(c.shape);
        auto out = retry(run);
        ASSERT_FALSE(out) << c.sentence;
        EXPECT_TRUE(out.error().is_refusal()) << c.sentence;
        EXPECT_EQ(out.error().outermost(), c.sentence);
    }
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_runs WHERE status = 'queued'"), 0);
    EXPECT_EQ(must(retry(value<Uuid>("SELECT gen_random_uuid()"))), std::nullopt) << "an unknown run";
}

TEST_F(ManualRetry, AFailedMainTurnIsPostedAgainOnceAsTheOwnersMessage) {
    auto turn = failed({.kind = "turn", .role = "main", .session_status = "active", .quest = false});
    auto out = must(retry(turn)).value();
    EXPECT_EQ(out.run, std::nullopt);
    EXPECT_EQ(out.retry_mode, "restart");
    EXPECT_EQ(value<std::string>("SELECT body FROM agent_messages WHERE run_id = $1 AND author_user_id = $2", turn,
                                 owner_),
              "[retry failed turn]\nResume this failed turn from your saved conversation. Inspect current state first "
              "and do not repeat side effects that already completed.\n\nPrevious input:\ngo on");
    EXPECT_EQ(inbox_count("message"), 1);
    exec("UPDATE agent_inbox SET status = 'done' WHERE agent_id = $1", agent_);
    auto again = retry(turn);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().outermost(), "this run has already been retried");
}

TEST_F(ManualRetry, AnAutomaticReviewReopensTheReviewedTaskAndItsQuest) {
    auto run = failed({.kind = "review", .role = "review"});
    auto review = value<Uuid>("SELECT session_id FROM session_runs WHERE id = $1", run);
    auto quest = value<Uuid>("SELECT task_id FROM session_runs WHERE id = $1", run);
    auto task = make_.session(agent_, {.role = "task", .status = "failed", .quest = quest});
    exec("UPDATE agent_sessions SET created_at = NOW() - INTERVAL '1 hour' WHERE id = $1", task);
    auto orphan = retry(run);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().outermost(), "the reviewed task session is missing");

    exec("UPDATE agent_sessions SET parent_session_id = $2 WHERE id = $1", review, task);
    auto out = must(retry(run)).value();
    ASSERT_TRUE(out.run);
    EXPECT_EQ(out.run->kind, "review");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_sessions WHERE id = $1", task), "completed");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_sessions WHERE id = $1", review), "active");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_tasks WHERE id = $1", quest), "in_progress");
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT retried_as FROM session_runs WHERE id = $1", run), out.run->id);
}

}  // namespace
}  // namespace nubo::runs
