// Run listings: pages of several sessions merged oldest first, the brief form, whether a person may
// retry a run now, what a queued run waits for, and the run before a run.
#include "shared/src/runs/run_listing.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace nubo::runs {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class RunListing : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();

    Uuid run_at(const Uuid& session, const Uuid& agent, int minute, const nubo::testing::RunSpec& spec = {}) {
        auto id = make_.run(session, agent, spec);
        exec("UPDATE session_runs SET created_at = TIMESTAMPTZ '2026-01-01' + make_interval(mins => $2) WHERE id = $1",
             id, minute);
        return id;
    }
    std::vector<SessionRunView> list(const std::vector<Uuid>& sessions, std::int64_t limit, bool brief = false,
                                     std::optional<Timestamp> before = std::nullopt) {
        return ok(list_runs_pages_in(db_, sessions, before, limit, brief));
    }
    SessionRunView only(const Uuid& session) {
        auto views = list({session}, 1);
        EXPECT_EQ(views.size(), 1u);
        return views.at(0);
    }
};

TEST_F(RunListing, PagesOfSeveralSessionsAreMergedOldestFirst) {
    auto agent = make_.agent({.owner = owner_});
    auto a = make_.session(agent, {.role = "aside"});
    auto b = make_.session(agent, {.role = "task"});
    for (int i = 0; i < 30; ++i) {
        run_at(a, agent, i);
        run_at(b, agent, i);
    }
    auto views = list({b, a}, 20);
    ASSERT_EQ(views.size(), 40u);
    EXPECT_EQ(views[0].run.session_id, b) << "runs of one time in the order of their sessions";
    EXPECT_EQ(views[1].run.session_id, a);
    EXPECT_EQ(views[0].run.created_at, views[1].run.created_at);
    EXPECT_LT(views[1].run.created_at, views[2].run.created_at);
    EXPECT_EQ(views.front().run.created_at, views[0].run.created_at);
    EXPECT_EQ(views.back().run.created_at,
              scalar<Timestamp>("SELECT MAX(created_at) FROM session_runs WHERE session_id = $1", a));

    EXPECT_EQ(list({a, b}, 0).size(), 2u) << "a page holds at least one run";
    auto earlier = list({a}, 5, false, views[20].run.created_at);
    ASSERT_EQ(earlier.size(), 5u);
    EXPECT_LT(earlier.back().run.created_at, views[20].run.created_at);
    EXPECT_TRUE(list({}, 20).empty());
    EXPECT_TRUE(list({core::new_uuid()}, 20).empty());
}

TEST_F(RunListing, TheBriefFormLeavesOutPromptsAndOutputs) {
    auto agent = make_.agent({.owner = owner_});
    auto session = make_.session(agent, {.role = "aside"});
    auto id = make_.run(session, agent, {.status = "failed"});
    exec("UPDATE session_runs SET output = 'out', error = 'err', request = '{\"text\": \"t\"}' WHERE id = $1", id);
    auto views = list({session}, 5, true);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].run.prompt, "");
    EXPECT_FALSE(views[0].run.output);
    EXPECT_EQ(views[0].run.error, "err");
    EXPECT_EQ(views[0].run.request, (Json{{"text", "t"}}));
    EXPECT_EQ(list({session}, 5)[0].run.prompt, "p");
}

TEST_F(RunListing, WhetherAFailedRunMayBeRetriedNow) {
    struct Case {
        const char* name;
        std::string kind;          // of the failed run
        std::string role;          // of its session
        std::string session_status;
        std::string quest_status;  // empty: no quest
        std::function<void(const Uuid& agent, const Uuid& session, const Uuid& run, const std::optional<Uuid>& quest)>
            then;
        bool retryable;
    };
    auto nothing = [](const Uuid&, const Uuid&, const Uuid&, const std::optional<Uuid>&) {};
    const std::vector<Case> cases = {
        {"a failed turn", "turn", "main", "active", "", nothing, true},
        {"a turn while the inbox waits", "turn", "main", "active", "",
         [this](const Uuid& agent, auto&, auto&, auto&) {
             exec("INSERT INTO agent_inbox (agent_id, kind) VALUES ($1, 'message')", agent);
         },
         false},
        {"a turn already retried as a message", "turn", "main", "active", "",
         [this](const Uuid& agent, auto&, const Uuid& run, auto&) {
             exec("INSERT INTO world_events (type, agent_id, run_id, payload) "
                    "VALUES ('message.created', $1, $2, '{\"retry\": true}')",
                    agent, run);
         },
         false},
        {"a compaction turn", "turn", "main", "active", "",
         [this](auto&, auto&, const Uuid& run, auto&) {
             exec("UPDATE session_runs SET prompt = '/compact' WHERE id = $1", run);
         },
         false},
        {"a turn with a newer run", "turn", "main", "active", "",
         [this](const Uuid& agent, const Uuid& session, auto&, auto&) {
             run_at(session, agent, 50, {.status = "cancelled"});
         },
         false},
        {"a failed quest's task", "task", "task", "failed", "failed", nothing, true},
        {"a task whose quest has a pull request", "task", "task", "failed", "failed",
         [this](auto&, auto&, auto&, const std::optional<Uuid>& quest) {
             exec("UPDATE agent_tasks SET pr_url = 'https://github.com/o/r/pull/1' WHERE id = $1", *quest);
         },
         false},
        {"a task while the quest works elsewhere", "task", "task", "failed", "failed",
         [this](const Uuid& agent, auto&, auto&, const std::optional<Uuid>& quest) {
             auto other = make_.session(agent, {.role = "review"});
             make_.run(other, agent, {.kind = "review", .status = "running", .quest = quest});
         },
         false},
        {"a task of an older task session", "task", "task", "failed", "failed",
         [this](const Uuid& agent, auto&, auto&, const std::optional<Uuid>& quest) {
             auto newer = make_.session(agent, {.role = "task", .quest = quest});
             exec("UPDATE agent_sessions SET created_at = NOW() + interval '1 minute' WHERE id = $1", newer);
         },
         false},
        {"a task in an archived session", "task", "task", "archived", "failed", nothing, false},
        {"a task of a quest still in progress", "task", "task", "failed", "in_progress", nothing, false},
        {"a review asked by hand", "review", "review", "failed", "",
         [this](auto&, const Uuid& session, auto&, auto&) {
             exec("UPDATE agent_sessions SET asked_by = '{\"manual\": true}' WHERE id = $1", session);
         },
         true},
        {"an automatic review without a parent", "review", "review", "failed", "failed", nothing, false},
        {"a follow-up of a completed session", "followup", "review", "completed", "", nothing, true},
        {"a follow-up of an active session", "followup", "task", "active", "", nothing, false},
        {"a failed aside", "aside", "aside", "failed", "", nothing, true},
        {"a publish", "publish", "task", "failed", "failed", nothing, false},
    };
    for (const auto& c : cases) {
        auto agent = make_.agent({.owner = owner_});
        std::optional<Uuid> quest;
        if (!c.quest_status.empty()) {
            quest = make_.quest(owner_, {.agent = agent});
            exec("UPDATE agent_tasks SET status = $2 WHERE id = $1", *quest, c.quest_status);
        }
        auto session = make_.session(agent, {.role = c.role, .quest = quest});
        exec("UPDATE agent_sessions SET working_dir = 'q/work', status = $2 WHERE id = $1", session, c.session_status);
        auto run = run_at(session, agent, 10, {.kind = c.kind, .status = "failed", .quest = quest});
        c.then(agent, session, run, quest);
        auto views = list({session}, 50);
        auto it = std::ranges::find_if(views, [&](const auto& v) { return v.run.id == run; });
        ASSERT_NE(it, views.end()) << c.name;
        EXPECT_EQ(it->retryable, c.retryable) << c.name;
        EXPECT_EQ(it->retry_mode, "restart") << c.name;
    }
}

TEST_F(RunListing, AQueuedRunShowsWhatItWaitsForAndItsSessionHowItWouldRetry) {
    auto agent = make_.agent({.owner = owner_});
    auto session = make_.session(agent, {.role = "task"});
    auto id = make_.run(session, agent, {.kind = "task", .status = "queued"});
    exec("UPDATE session_runs SET waiting_for = 'disk', interrupt = true WHERE id = $1", id);
    exec("UPDATE agent_sessions SET cli_session_id = 'abc' WHERE id = $1", session);
    auto view = only(session);
    EXPECT_EQ(view.waiting_for, "disk");
    EXPECT_TRUE(view.interrupt);
    EXPECT_EQ(view.retry_mode, "resume");
    EXPECT_FALSE(view.retryable);
    exec("UPDATE session_runs SET status = 'running' WHERE id = $1", id);
    EXPECT_FALSE(only(session).waiting_for);
}

TEST_F(RunListing, TheRunBeforeARun) {
    auto agent = make_.agent({.owner = owner_});
    auto session = make_.session(agent, {.role = "aside"});
    auto first = run_at(session, agent, 1);
    auto second = run_at(session, agent, 2);
    auto third = run_at(session, agent, 2);
    EXPECT_FALSE(ok(previous_run_id_in(db_, session, first)));
    EXPECT_EQ(ok(previous_run_id_in(db_, session, second)), second < third ? first : third);
    EXPECT_FALSE(ok(previous_run_id_in(db_, session, core::new_uuid())));
    EXPECT_FALSE(ok(previous_run_id_in(db_, core::new_uuid(), second)));
}

}  // namespace
}  // namespace nubo::runs
