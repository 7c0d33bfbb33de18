// LISTEN/NOTIFY against a real server: what is committed arrives, what is rolled back never
// does, and a listener whose connection is killed comes back and says so.
#include "core/db/listener.hpp"
#include "core/db/pool.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace nubo::core::db {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

using nubo::testing::test_io;

// Runs a coroutine function to its end.
template <class F>
void run(F body) {
    nubo::testing::run_task(body());
}

std::string url() { return nubo::testing::fresh_database(); }

Pool open_pool() { return nubo::testing::open_pool(url()); }

std::string describe(const ListenerEvent& e) {
    if (auto* n = std::get_if<Notification>(&e)) return "notification " + n->channel + ": " + n->payload;
    if (auto* l = std::get_if<Listening>(&e)) return l->reconnected ? "listening again" : "listening";
    if (auto* f = std::get_if<ConnectFailed>(&e)) return "connect failed: " + f->error.what();
    return "dropped: " + std::get<Dropped>(e).error.what();
}

Task<Result<void>> notify(const Pool& pool, std::string channel, std::string payload, bool commit = true) {
    co_return co_await pool.transact([&](Tx& tx) -> Result<void> {
        NUBO_TRY(tx.exec("SELECT pg_notify($1, $2)", channel, payload));
        if (!commit) return fail("rolled back on purpose");
        return {};
    });
}

TEST(DbListener, DeliversWhatIsCommittedAndNothingElse) {
    auto pool = open_pool();
    Listener listener(url(), {"db_test_events", "Mixed Case; with spaces"});
    std::vector<std::string> seen;
    run([&]() -> Task<void> {
        seen.push_back(describe(co_await listener.next()));
        EXPECT_FALSE(co_await notify(pool, "db_test_events", "rolled back", false));
        EXPECT_TRUE(co_await notify(pool, "db_test_unheard", "other channel"));
        EXPECT_TRUE(co_await notify(pool, "Mixed Case; with spaces", "first"));
        EXPECT_TRUE(co_await pool.transact([](Tx& tx) -> Result<void> {
            for (const char* p : {"a", "b", "c"}) NUBO_TRY(tx.exec("SELECT pg_notify('db_test_events', $1)", p));
            return {};
        }));
        for (int i = 0; i < 4; ++i) seen.push_back(describe(co_await listener.next()));
    });
    // Commit order; the rolled-back and the unheard notifications never show up.
    EXPECT_EQ(seen, (std::vector<std::string>{"listening", "notification Mixed Case; with spaces: first",
                                              "notification db_test_events: a", "notification db_test_events: b",
                                              "notification db_test_events: c"}));
}

TEST(DbListener, ComesBackAfterItsConnectionIsKilled) {
    auto pool = open_pool();
    ListenerOptions options;
    options.retry_delay = 10ms;
    Listener listener(url(), {"db_test_wake"}, options);
    std::vector<std::string> seen;
    run([&]() -> Task<void> {
        seen.push_back(describe(co_await listener.next()));
        // Waiting can be given up without harming the listener.
        asio::steady_timer nothing(co_await asio::this_coro::executor, 20ms);
        auto first = co_await (listener.next() || nothing.async_wait(asio::use_awaitable));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(first));

        auto killed = co_await pool.with([](Conn& c) {
            return c.query_scalar<std::int64_t>(
                "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
                "WHERE datname = current_database() AND query LIKE 'LISTEN %'");
        });
        EXPECT_EQ(killed.value(), 1);
        auto dropped = co_await listener.next();
        seen.push_back(std::holds_alternative<Dropped>(dropped) ? "dropped" : describe(dropped));
        seen.push_back(describe(co_await listener.next()));
        EXPECT_TRUE(co_await notify(pool, "db_test_wake", "after"));
        seen.push_back(describe(co_await listener.next()));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"listening", "dropped", "listening again",
                                              "notification db_test_wake: after"}));
}

TEST(DbListener, KeepsTryingWhenItCannotConnect) {
    ListenerOptions options;
    options.retry_delay = 1ms;
    Listener listener("host=/nonexistent/socket/dir port=1 dbname=x", {"db_test_never"}, options);
    run([&]() -> Task<void> {
        for (int i = 0; i < 2; ++i) {
            auto e = co_await listener.next();
            EXPECT_TRUE(std::holds_alternative<ConnectFailed>(e)) << describe(e);
        }
    });
}

}  // namespace
}  // namespace nubo::core::db
