// Agents' inboxes: finishing, handing back and requeueing items with their retry rules, and when an
// agent counts as ready, urgent or led by outside work.
#include "shared/src/inbox/inbox.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nubo::inbox {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using Json = nlohmann::json;

class Inbox : public RecordTest {
protected:
    Uuid agent_ = agent(std::nullopt);

    std::int64_t item(const std::string& kind, const std::string& status = "pending", int attempts = 0,
                      const std::string& age = "0 seconds", Json payload = Json::object()) {
        return scalar<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, status, attempts, created_at, payload) "
            "VALUES ($1, $2, $3, $4, now() - $5::interval, $6) RETURNING id",
            agent_, kind, status, static_cast<std::int32_t>(attempts), age, payload);
    }

    struct State {
        std::string status;
        std::int32_t attempts;
        std::optional<double> retry_in;  // seconds from now
        std::optional<std::string> error;
        bool done_at;
    };
    State state(std::int64_t id) {
        auto row = ok(db_.query_one(
            "SELECT status, attempts, EXTRACT(EPOCH FROM retry_at - now())::float8 AS retry_in, error, "
            "done_at IS NOT NULL AS done_at FROM agent_inbox WHERE id = $1",
            id));
        return {row.get<std::string>("status"), row.get<std::int32_t>("attempts"),
                row.get_opt<double>("retry_in"), row.get_opt<std::string>("error"), row.get<bool>("done_at")};
    }

    bool ready() {
        return scalar<bool>("SELECT " + inbox_ready_sql("a") + " FROM agent_profiles a WHERE a.id = $1", agent_);
    }
};

TEST_F(Inbox, RequeueAppliesTheRetryRules) {
    auto second_try = item("message", "processing", 2);
    auto third_try = item("message", "processing", 3);
    auto spawn = item("message", "processing", 1);
    ok(requeue_inbox_in(db_, {second_try, third_try}, "exit status 1"));
    ok(requeue_inbox_in(db_, {spawn}, "Failed to spawn codex: not found"));

    auto waiting = state(second_try);
    EXPECT_EQ(waiting.status, "pending");
    EXPECT_EQ(waiting.attempts, 2);
    ASSERT_TRUE(waiting.retry_in);
    EXPECT_NEAR(waiting.retry_in.value(), 120, 5) << "60 s per attempt";
    EXPECT_EQ(waiting.error, "exit status 1");
    EXPECT_EQ(state(third_try).status, "failed");
    EXPECT_EQ(state(spawn).status, "failed");
}

TEST_F(Inbox, ARetryTimeFromTheFailureKeepsTheAttemptUnlessTheItemIsOld) {
    auto fresh = item("message", "processing", 3);
    auto old = item("message", "processing", 3, "4 days");
    // A rate limit names its own retry time: five minutes and thirty seconds after the reset.
    ok(requeue_inbox_in(db_, {fresh, old}, "429 Too Many Requests: try again in 5 minutes"));

    auto delayed = state(fresh);
    EXPECT_EQ(delayed.status, "pending");
    EXPECT_EQ(delayed.attempts, 2);
    ASSERT_TRUE(delayed.retry_in);
    EXPECT_NEAR(delayed.retry_in.value(), 330, 5);
    EXPECT_EQ(state(old).status, "failed") << "an item older than three days gets no delayed retry";

    // A pause for an update may go again at once.
    auto paused = item("message", "processing", 1);
    ok(requeue_inbox_in(db_, {paused}, "Paused while Nubo restarted for an update"));
    auto resumed = state(paused);
    EXPECT_EQ(resumed.status, "pending");
    EXPECT_EQ(resumed.attempts, 0);
    EXPECT_NEAR(resumed.retry_in.value(), 0, 5);
}

TEST_F(Inbox, RequeueLeavesAFinishedHandOffAlone) {
    Json hand_off = {{"clarification_continuation", {{"question", "q"}}}};
    auto handed_off = item("message", "done", 1, "0 seconds", hand_off);
    auto finished = item("message", "done", 1);
    ok(requeue_inbox_in(db_, {handed_off, finished}, "boom"));
    EXPECT_EQ(state(handed_off).status, "done");
    EXPECT_FALSE(state(handed_off).error);
    EXPECT_EQ(state(finished).status, "pending");
}

TEST_F(Inbox, FinishAndRepend) {
    Json hand_off = {{"clarification_continuation", true}};
    auto pending = item("message");
    auto pending_hand_off = item("message", "pending", 0, "0 seconds", hand_off);
    auto processing_hand_off = item("message", "processing", 1, "0 seconds", hand_off);
    ok(finish_inbox_in(db_, {pending, pending_hand_off, processing_hand_off}, "done", std::nullopt));
    EXPECT_EQ(state(pending).status, "done");
    EXPECT_TRUE(state(pending).done_at);
    EXPECT_EQ(state(pending_hand_off).status, "pending");
    EXPECT_EQ(state(processing_hand_off).status, "done");

    auto failed = item("message", "processing", 1);
    ok(finish_inbox_in(db_, {failed}, "failed", "no answer"));
    EXPECT_EQ(state(failed).error, "no answer");

    auto claimed = item("message", "processing", 0);
    auto claimed_twice = item("message", "processing", 2);
    auto done = item("message", "done", 1);
    ok(repend_inbox_in(db_, {claimed, claimed_twice, done}));
    EXPECT_EQ(state(claimed).status, "pending");
    EXPECT_EQ(state(claimed).attempts, 0);
    EXPECT_NEAR(state(claimed).retry_in.value(), 0, 5) << "ready at once, not after the retry delay";
    EXPECT_EQ(state(claimed_twice).attempts, 1);
    EXPECT_EQ(state(done).status, "done");
    EXPECT_EQ(state(done).attempts, 1);
}

TEST_F(Inbox, SlackAndGithubItemsAreGatheredBeforeTheAgentIsReady) {
    auto slack = item("slack.message", "pending", 0, "3 seconds");
    EXPECT_FALSE(ready()) << "a Slack item three seconds old waits for more";
    exec("UPDATE agent_inbox SET created_at = now() - interval '7 seconds' WHERE id = $1", slack);
    EXPECT_TRUE(ready()) << "six quiet seconds have passed";

    // A steady stream of new items is served once the oldest has waited 30 seconds.
    exec("UPDATE agent_inbox SET created_at = now() - interval '31 seconds' WHERE id = $1", slack);
    item("github.comment", "pending", 0, "1 second");
    EXPECT_TRUE(ready());

    exec("DELETE FROM agent_inbox WHERE agent_id = $1", agent_);
    item("github.comment", "pending", 0, "1 second");
    EXPECT_FALSE(ready());
    item("message");
    EXPECT_TRUE(ready()) << "other work makes the agent ready at once";
}

TEST_F(Inbox, UrgencyAndOutsideLead) {
    auto owner = user();
    auto urgent = make_.quest(owner, {.title = "fix it", .pace = "urgent"});
    auto urgent_sql = "SELECT " + urgent_inbox_sql("a") + " FROM agent_profiles a WHERE a.id = $1";
    item("message", "pending", 0, "0 seconds", {{"task_id", core::to_string(urgent)}});
    EXPECT_TRUE(scalar<bool>(urgent_sql, agent_));
    exec("UPDATE agent_inbox SET payload = jsonb_build_object('task_id', upper($2)) WHERE agent_id = $1", agent_,
         core::to_string(urgent));
    EXPECT_FALSE(scalar<bool>(urgent_sql, agent_)) << "only a lower-case id names a quest";

    EXPECT_FALSE(ok(outside_led_now_in(db_, agent_)));
    auto feed = item("feed.item", "processing", 1);
    EXPECT_TRUE(ok(outside_led_now_in(db_, agent_)));
    exec("UPDATE agent_inbox SET kind = 'message' WHERE id = $1", feed);
    EXPECT_FALSE(ok(outside_led_now_in(db_, agent_)));
}

TEST(InboxItems, ResetItemsAreSplitOffInOrder) {
    auto with_kind = [](std::string kind) {
        InboxItem item;
        item.kind = std::move(kind);
        return item;
    };
    auto [reset, rest] = partition_reset_items({with_kind("message"), with_kind("context.reset"), with_kind("tick")});
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].kind, "context.reset");
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].kind, "message");
    EXPECT_EQ(rest[1].kind, "tick");
}

}  // namespace
}  // namespace nubo::inbox
