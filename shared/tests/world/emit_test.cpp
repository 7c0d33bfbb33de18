// Appending events: which failures count, when repeats turn quiet and lose their inbox item, and
// that an append lives and dies with its transaction.
#include "shared/src/world/emit.hpp"

#include "core/db/pool.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/runs.hpp"
#include "shared/src/world/store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace nubo::world {
namespace {

using events::NewEvent;
using events::Json;

using core::db::Conn;
using core::db::Pool;
using core::db::Tx;

template <class T>
T run(core::Task<T> task) {
    return nubo::testing::run_task(std::move(task));
}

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

class Emit : public ::testing::Test {
protected:
    static Conn open_conn() {
        auto c = Conn::open(nubo::testing::fresh_database());
        if (!c) throw std::runtime_error(c.error().what());
        return std::move(*c);
    }
    static Pool open_pool() {
        auto p = Pool::connect(nubo::testing::fresh_database(), 2);
        if (!p) throw std::runtime_error(p.error().what());
        return std::move(*p);
    }

    // An agent of its own per test, so that the tests of one process do not see each other's
    // failures.
    Uuid agent() {
        auto slug = "emitter" + core::to_string(core::new_uuid()).substr(0, 8);
        auto id = db_.query_scalar<Uuid>(
            "INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id) "
            "VALUES ($1, $1, 'codex', 'm', '00000000-0000-0000-0000-000000000000') RETURNING id",
            slug);
        if (!id) throw std::runtime_error(id.error().what());
        return *id;
    }

    std::int64_t emit(const Uuid& agent, const std::string& type, Json payload = Json::object(), bool inbox = true) {
        auto event = NewEvent::make(type).with_payload(std::move(payload));
        event.agent_id = agent;
        std::optional<InboxRequest> request;
        if (inbox) request = InboxRequest{agent, type};
        auto seq = run(store_.emit(std::move(event), std::move(request)));
        if (!seq) throw std::runtime_error(seq.error().what());
        return *seq;
    }

    Json stored(std::int64_t seq) {
        return db_.query_scalar<Json>("SELECT payload FROM world_events WHERE seq = $1", seq).value();
    }
    bool quiet(std::int64_t seq) { return stored(seq).value("quiet", false); }
    std::int64_t inbox_items(std::int64_t seq) {
        return db_.query_scalar<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE event_seq = $1", seq).value();
    }
    // Moves an event out of the failure window.
    void age(std::int64_t seq) {
        ASSERT_TRUE(db_.exec("UPDATE world_events SET created_at = now() - interval '31 minutes' WHERE seq = $1", seq));
    }

    Conn db_ = open_conn();
    WorldStore store_{open_pool()};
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
        auto seq = run(store_.emit(NewEvent::make("run.failed"), std::nullopt));
        ASSERT_TRUE(seq) << seq.error().what();
        EXPECT_FALSE(quiet(*seq));
    }
}

TEST_F(Emit, AnAppendLivesAndDiesWithItsTransaction) {
    auto a = agent();
    auto before = db_.query_scalar<std::int64_t>("SELECT count(*) FROM world_events").value();

    std::int64_t seen = 0;
    auto rolled_back = run(store_.pool().transact([&](Tx& tx) -> Result<void> {
        auto event = NewEvent::make("message.created");
        event.agent_id = a;
        seen = NUBO_TRY(emit_in(tx, event, InboxRequest{a, "message"}));
        return fail("changed my mind");
    }));
    EXPECT_FALSE(rolled_back);
    EXPECT_GT(seen, 0);

    // An item for an agent that does not exist fails the whole append.
    auto event = NewEvent::make("message.created");
    event.agent_id = a;
    auto orphan = run(store_.emit(std::move(event), InboxRequest{core::new_uuid(), "message"}));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().sqlstate(), core::db::kForeignKeyViolation);

    EXPECT_EQ(db_.query_scalar<std::int64_t>("SELECT count(*) FROM world_events").value(), before);
    EXPECT_EQ(db_.query_scalar<std::int64_t>("SELECT count(*) FROM agent_inbox WHERE agent_id = $1", a).value(), 0);
}

}  // namespace
}  // namespace nubo::world
