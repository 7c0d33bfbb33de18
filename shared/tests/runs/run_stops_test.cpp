// Withdrawing queued runs against a real database: what may be withdrawn, and which completed
// follow-up a withdrawn one was holding back.
#include "shared/src/runs/run_stops.hpp"

#include "shared/tests/context/context_fixture.hpp"

namespace nubo::runs {
namespace {

using nubo::testing::must;

class Withdrawal : public nubo::testing::ContextStore {
protected:
    bool withdraw(const Uuid& run) {
        return must(db_.transaction([&](core::db::Tx& tx) { return withdraw_queued_in(tx, run, "Olga"); }));
    }
    // A run of the session at `seconds` after a fixed instant, finished ten seconds later unless
    // it is queued or running.
    Uuid at(const Uuid& session, std::string kind, std::string status, int seconds) {
        auto id = make_.run(session, agent_, {.kind = kind, .status = status});
        exec("UPDATE session_runs SET created_at = '2026-01-01T00:00:00Z'::timestamptz + make_interval(secs => $2), "
             "finished_at = CASE WHEN status IN ('queued', 'running') THEN NULL "
             "ELSE '2026-01-01T00:00:10Z'::timestamptz + make_interval(secs => $2) END WHERE id = $1",
             id, static_cast<std::int32_t>(seconds));
        return id;
    }
    std::optional<Uuid> carries_on(const Uuid& run) {
        return value<std::optional<Uuid>>("SELECT carries_on FROM session_runs WHERE id = $1", run);
    }
};

TEST_F(Withdrawal, OnlyAQueuedRunThatIsNotATurnIsWithdrawn) {
    auto task = make_.session(agent_, {.role = "task"});
    auto queued = at(task, "task", "queued", 0);
    EXPECT_TRUE(withdraw(queued));
    auto row = must(db_.query_one("SELECT status, stop_requested_by, error FROM session_runs WHERE id = $1", queued));
    EXPECT_EQ(row.get<std::string>("status"), "cancelled");
    EXPECT_EQ(row.get<std::string>("stop_requested_by"), "Olga");
    EXPECT_EQ(row.get<std::string>("error"),
              "Withdrawn by Olga before it started. Do not restart this work unless they ask.");

    for (auto run : {queued, at(task, "task", "running", 1), at(main_session(), "turn", "queued", 2),
                     value<Uuid>("SELECT gen_random_uuid()")})
        EXPECT_FALSE(withdraw(run));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM session_runs WHERE status = 'cancelled'"), 1);
}

TEST_F(Withdrawal, AWithdrawnFollowUpRecordsTheCompletedOneItHeldBack) {
    enum class Also { nothing, queued_followup, later_run_in_child, cancelled_later_run };
    struct Case {
        const char* name;
        int prior_at;  // the completed follow-up, created this many seconds after the fixed instant
        Also also;
        bool held_back;
    };
    const Case cases[] = {
        {"held back", 0, Also::nothing, true},
        {"another follow-up still waits", 0, Also::queued_followup, false},
        {"finished before the withdrawn one was queued", -60, Also::nothing, false},
        {"work came after it in a child session", 0, Also::later_run_in_child, false},
        {"only cancelled work came after it", 0, Also::cancelled_later_run, true},
    };
    for (const auto& c : cases) {
        auto task = make_.session(agent_, {.role = "task"});
        auto prior = at(task, "followup", "completed", c.prior_at);
        auto waiting = at(task, "followup", "queued", 5);
        if (c.also == Also::queued_followup) at(task, "followup", "queued", 6);
        if (c.also == Also::later_run_in_child)
            at(make_.session(agent_, {.role = "review", .parent = task}), "review", "queued", 30);
        if (c.also == Also::cancelled_later_run) at(task, "followup", "cancelled", 30);
        ASSERT_TRUE(withdraw(waiting)) << c.name;
        EXPECT_EQ(carries_on(waiting), c.held_back ? std::optional<Uuid>(prior) : std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace nubo::runs
