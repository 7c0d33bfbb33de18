// Appending events: which failures count, when repeats turn quiet and lose their inbox item, and
// that an append lives and dies with its transaction.
#include "shared/src/events/emit.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::events {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using events::Json;
using events::NewEvent;

TEST(FailureLimit, CountsOnlyFailures) {
    struct Case {
        std::string type;
        Json payload;
        std::optional<std::int64_t> limit;
    };
    std::vector<Case> cases = {
        {"run.failed", Json::object(), 3},
        {"run.timed_out", Json::array(), 3},
        {"task.finished", {{"error", "boom"}}, 3},
        {"task.finished", {{"error", false}}, 3},
        {"task.finished", {{"error", nullptr}}, std::nullopt},
        {"task.finished", Json::object(), std::nullopt},
        {"agent.status", {{"status", "error"}}, 1},
        {"agent.status", {{"status", "idle"}}, std::nullopt},
        {"agent.status", {{"status", {{"error", true}}}}, std::nullopt},
        {"agent.status", Json::array({"error"}), std::nullopt},
        {"run.failed.extra", Json::object(), std::nullopt},
        {"message.created", {{"error", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto event = NewEvent::make(c.type).with_payload(c.payload);
        EXPECT_EQ(failure_limit(event), c.limit) << c.type << " " << c.payload.dump();
    }
}

class Emit : public RecordTest {
protected:
    // An agent of its own per test, so that the tests of one process do not see each other's
    // failures.
    Uuid agent() { return RecordTest::agent(core::nil_uuid()); }

    std::int64_t emit(const Uuid& agent, const std::string& type, Json payload = Json::object(), bool inbox = true) {
        auto event = NewEvent::make(type).with_payload(std::move(payload));
        event.agent_id = agent;
        std::optional<InboxRequest> request;
        if (inbox) request = InboxRequest{agent, type};
        return ok(emit_in(db_, event, request));
    }

    Json stored(std::int64_t seq) { return scalar<Json>("SELECT payload FROM world_events WHERE seq = $1", seq); }
    bool quiet(std::int64_t seq) { return stored(seq).value("quiet", false); }
    std::int64_t inbox_items(std::int64_t seq) {
        return scalar<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE event_seq = $1", seq);
    }
    // Moves an event out of the failure window.
    void age(std::int64_t seq) {
        exec("UPDATE world_events SET created_at = now() - interval '31 minutes' WHERE seq = $1", seq);
    }
};

TEST_F(Emit, RepeatedFailuresTurnQuietUntilTheOldestLeavesTheWindow) {
    auto a = agent();
    std::vector<std::int64_t> loud;
    for (int i = 0; i < 3; ++i) loud.push_back(emit(a, "run.failed", {{"error", "try " + std::to_string(i)}}));
    for (auto seq : loud) {
        EXPECT_FALSE(quiet(seq));
        EXPECT_EQ(inbox_items(seq), 1);
    }
    // The inbox item carries the event's payload (the inbox's own marks aside).
    auto item = db_.query_scalar<Json>("SELECT payload - 'from_owner' - 'trusted' FROM agent_inbox WHERE event_seq = $1",
                                       loud[0]).value();
    EXPECT_EQ(item, stored(loud[0]));

    auto fourth = emit(a, "run.failed", {{"error", "again"}});
    EXPECT_EQ(stored(fourth), (Json{{"error", "again"}, {"quiet", true}}));
    EXPECT_EQ(inbox_items(fourth), 0);
    EXPECT_TRUE(quiet(emit(a, "run.failed", {{"quiet", false}}))) << "quiet replaces the writer's value";

    // Each type and each agent counts apart.
    auto timed_out = emit(a, "run.timed_out");
    EXPECT_FALSE(quiet(timed_out));
    EXPECT_EQ(inbox_items(timed_out), 1);
    EXPECT_FALSE(quiet(emit(agent(), "run.failed")));

    // Quiet repeats do not hold the window open: once the oldest loud one is out, the next is loud.
    age(loud[0]);
    auto after = emit(a, "run.failed");
    EXPECT_FALSE(quiet(after));
    EXPECT_EQ(inbox_items(after), 1);

    // A quiet failure with a payload that is not an object is stored as it is, still without its item.
    auto listed = emit(a, "run.failed", Json::array({1, 2}));
    EXPECT_EQ(stored(listed), Json::array({1, 2}));
    EXPECT_EQ(inbox_items(listed), 0);
}

TEST_F(Emit, OnlyLoudFailuresOfTheirKindAreCounted) {
    auto a = agent();
    // Statuses other than "error" and quests finished without an error are no failures.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(quiet(emit(a, "agent.status", {{"status", "idle"}})));
        EXPECT_FALSE(quiet(emit(a, "task.finished", {{"error", nullptr}})));
        EXPECT_FALSE(quiet(emit(a, "task.finished")));
    }
    EXPECT_FALSE(quiet(emit(a, "agent.status", {{"status", "error"}})));
    EXPECT_TRUE(quiet(emit(a, "agent.status", {{"status", "error"}}))) << "one error status is the limit";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(quiet(emit(a, "task.finished", {{"error", "e"}})));
    EXPECT_TRUE(quiet(emit(a, "task.finished", {{"error", "e"}})));

    // Failures already marked quiet by their writer keep their item and do not count.
    auto b = agent();
    for (int i = 0; i < 3; ++i) {
        auto seq = emit(b, "run.failed", {{"quiet", true}});
        EXPECT_EQ(stored(seq), (Json{{"quiet", true}}));
        EXPECT_EQ(inbox_items(seq), 1);
    }
    EXPECT_FALSE(quiet(emit(b, "run.failed")));

    // Without an agent nothing is throttled.
    for (int i = 0; i < 4; ++i) {
        auto seq = ok(emit_in(db_, NewEvent::make("run.failed"), std::nullopt));
        EXPECT_FALSE(quiet(seq));
    }
}

TEST_F(Emit, AnAppendLivesAndDiesWithItsTransaction) {
    auto a = agent();
    auto before = scalar<std::int64_t>("SELECT count(*) FROM world_events");

    std::int64_t seen = 0;
    auto rolled_back = nubo::testing::run_task(store_.transact([&](core::db::Session& s) -> Result<void> {
        auto event = NewEvent::make("message.created");
        event.agent_id = a;
        seen = NUBO_TRY(emit_in(s, event, InboxRequest{a, "message"}));
        return fail("changed my mind");
    }));
    EXPECT_FALSE(rolled_back);
    EXPECT_GT(seen, 0);

    // An item for an agent that does not exist fails the whole append.
    auto event = NewEvent::make("message.created");
    event.agent_id = a;
    auto orphan = nubo::testing::run_task(store_.transact(emit_in, event, InboxRequest{core::new_uuid(), "message"}));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().sqlstate(), core::db::kForeignKeyViolation);

    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events"), before);
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1", a), 0);
}

}  // namespace
}  // namespace nubo::events
