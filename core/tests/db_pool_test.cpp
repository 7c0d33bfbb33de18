// The pool and transactions against a real server: commit and rollback, errors that keep their
// SQLSTATE, recovery from lost connections, and deadlines that hold when the server hangs.
#include "core/db/pool.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/freezing_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

namespace nubo::core::db {
namespace {

using namespace std::chrono_literals;

using nubo::testing::test_io;

template <class T>
T run(Task<T> task) {
    return nubo::testing::run_task(std::move(task));
}

std::string url() { return nubo::testing::fresh_database(); }

Pool open_pool(PoolOptions options) {
    auto p = Pool::connect(url(), options);
    if (!p) throw std::runtime_error(p.error().what());
    return std::move(*p);
}

Pool open_pool(std::uint32_t max) {
    PoolOptions o;
    o.max_connections = max;
    return open_pool(o);
}

// A connection outside every pool, for looking at and disturbing the server.
Conn admin() {
    auto c = Conn::open(url());
    if (!c) throw std::runtime_error(c.error().what());
    return std::move(*c);
}

// Ends every other session of the test database and waits until they are gone.
std::int64_t terminate_others() {
    auto c = admin();
    return c
        .query_scalar<std::int64_t>(
            "SELECT count(pg_terminate_backend(pid, 5000)) FROM (SELECT pid FROM pg_stat_activity "
            "WHERE datname = current_database() AND pid <> pg_backend_pid() OFFSET 0) AS others")
        .value();
}

class DbPool : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = admin();
        ASSERT_TRUE(c.exec_script("CREATE TABLE IF NOT EXISTS db_pool_items (id int PRIMARY KEY, name text UNIQUE);"
                                  "CREATE TABLE IF NOT EXISTS db_pool_deferred (v int UNIQUE DEFERRABLE INITIALLY DEFERRED);"
                                  "TRUNCATE db_pool_items, db_pool_deferred"));
    }

    static std::int64_t items() {
        return admin().query_scalar<std::int64_t>("SELECT count(*) FROM db_pool_items").value();
    }
};

Result<int> add_item(Tx& tx, int id, const std::string& name) {
    NUBO_TRY(tx.exec("INSERT INTO db_pool_items (id, name) VALUES ($1, $2)", id, name));
    return id;
}

Result<int> add_pair(Tx& tx, int first, int second, const std::string& second_name) {
    NUBO_TRY(add_item(tx, first, "item " + std::to_string(first)));
    NUBO_TRY(add_item(tx, second, second_name));
    return 2;
}

TEST_F(DbPool, TransactCommitsOnlyWhatSucceeds) {
    auto pool = open_pool(2);
    struct Case {
        std::string name;
        std::function<Result<int>(Tx&)> body;
        std::int64_t rows_after;
        std::string error;  // empty: success
        std::string sqlstate = {};
    };
    std::vector<Case> cases = {
        {"a value commits", [](Tx& tx) { return add_item(tx, 1, "one"); }, 1, ""},
        {"an error rolls back",
         [](Tx& tx) -> Result<int> {
             NUBO_TRY(add_item(tx, 1, "one"));
             return fail("refused");
         },
         0, "refused"},
        {"an exception rolls back",
         [](Tx& tx) -> Result<int> {
             NUBO_TRY(add_item(tx, 1, "one"));
             throw std::runtime_error("boom");
         },
         0, "the transaction was rolled back after an unexpected failure: boom"},
        {"a row that cannot be read rolls back",
         [](Tx& tx) -> Result<int> {
             NUBO_TRY(add_item(tx, 1, "one"));
             auto row = NUBO_TRY(tx.query_one("SELECT id FROM db_pool_items"));
             return row.get<int>("missing");
         },
         0, "no column \"missing\" in the result"},
        {"a failed statement whose error was ignored rolls back",
         [](Tx& tx) -> Result<int> {
             NUBO_TRY(add_item(tx, 1, "one"));
             (void)tx.exec("SELECT * FROM no_such_table");
             return 1;
         },
         0, "the transaction was rolled back because one of its statements failed"},
        {"a conflict found at commit is an error",
         [](Tx& tx) -> Result<int> {
             NUBO_TRY(add_item(tx, 1, "one"));
             NUBO_TRY(tx.exec("INSERT INTO db_pool_deferred (v) VALUES (1), (1)"));
             return 1;
         },
         0, "duplicate key value violates unique constraint \"db_pool_deferred_v_key\"", "23505"},
        {"composed functions commit together", [](Tx& tx) { return add_pair(tx, 1, 2, "two"); }, 2, ""},
        {"a failure in a composed function undoes the others",
         [](Tx& tx) { return add_pair(tx, 1, 2, "item 1"); }, 0,
         "duplicate key value violates unique constraint \"db_pool_items_name_key\"", "23505"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(admin().exec_script("TRUNCATE db_pool_items"));
        auto r = run(pool.transact(c.body));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().what();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            EXPECT_EQ(r.error().sqlstate(), c.sqlstate);
        }
        EXPECT_EQ(items(), c.rows_after);
        EXPECT_EQ(pool.stats().in_use, 0u);
    }
}

TEST_F(DbPool, ForeignExceptionsPassThroughAfterRollback) {
    auto pool = open_pool(1);
    EXPECT_THROW(run(pool.transact([](Tx& tx) -> Result<int> {
                     NUBO_TRY(add_item(tx, 1, "one"));
                     throw 42;
                 })),
                 int);
    EXPECT_EQ(items(), 0);
    // The one connection came back usable.
    EXPECT_TRUE(run(pool.transact([](Tx& tx) { return add_item(tx, 2, "two"); })));
    EXPECT_EQ(items(), 1);
}

TEST_F(DbPool, StatementResultsAndErrors) {
    auto pool = open_pool(1);
    auto r = run(pool.with([](Conn& c) -> Result<void> {
        EXPECT_EQ(c.exec("INSERT INTO db_pool_items (id, name) SELECT g, 'n' || g FROM generate_series(1, 3) g").value(),
                  3u);
        EXPECT_EQ(c.exec("UPDATE db_pool_items SET name = name || '!' WHERE id > $1", 1).value(), 2u);
        auto rows = NUBO_TRY(c.query("SELECT id, name FROM db_pool_items ORDER BY id"));
        std::vector<std::string> names;
        for (auto row : rows) names.push_back(row.get<std::string>("name"));
        EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2!", "n3!"}));
        EXPECT_EQ(c.query_opt("SELECT 1 FROM db_pool_items WHERE id = $1", 99).value(), std::nullopt);
        auto none = c.query_one("SELECT 1 FROM db_pool_items WHERE id = $1", 99);
        EXPECT_EQ(none.error().message(), "the query returned no rows");

        auto dup = c.exec("INSERT INTO db_pool_items (id, name) VALUES ($1, $2)", 1, "again");
        EXPECT_EQ(dup.error().sqlstate(), kUniqueViolation);
        EXPECT_EQ(dup.error().message(), "duplicate key value violates unique constraint \"db_pool_items_pkey\"");
        auto syntax = c.exec("SELEC 1");
        EXPECT_EQ(syntax.error().sqlstate(), "42601");
        // Several statements go only through exec_script, which does not take values.
        EXPECT_EQ(c.exec("SELECT 1; SELECT 2").error().sqlstate(), "42601");
        EXPECT_TRUE(c.exec_script("SELECT 1; SELECT 2"));
        auto script = c.exec_script("SELECT 1; SELECT * FROM no_such_table; SELECT 3");
        EXPECT_EQ(script.error().sqlstate(), "42P01");
        return {};
    }));
    EXPECT_TRUE(r) << r.error().what();
}

TEST_F(DbPool, NestedTransactionIsRefusedWithoutHarm) {
    auto pool = open_pool(1);
    auto r = run(pool.transact([](Tx& tx) -> Result<int> {
        NUBO_TRY(add_item(tx, 1, "one"));
        auto inner = tx.conn().transaction([](Tx& t) { return add_item(t, 2, "two"); });
        EXPECT_EQ(inner.error().message(), "a transaction is already open on this connection");
        return add_item(tx, 3, "three");
    }));
    EXPECT_TRUE(r) << r.error().what();
    EXPECT_EQ(items(), 2);
}

TEST_F(DbPool, AdvisoryLocksLastUntilTheTransactionEnds) {
    auto pool = open_pool(1);
    auto other = admin();
    auto try_lock = [&](const char* sql) {
        // A try on another session, itself in a transaction so it lets go at once.
        auto r = other.transaction([&](Tx& tx) { return tx.query_scalar<bool>(sql); });
        return r.value();
    };
    auto r = run(pool.transact([&](Tx& tx) -> Result<bool> {
        NUBO_TRY(tx.advisory_xact_lock("quest:7"));
        NUBO_TRY(tx.advisory_xact_lock(std::int64_t{0x6d6972656c5f6d67}));
        EXPECT_FALSE(try_lock("SELECT pg_try_advisory_xact_lock(hashtext('quest:7'))"));
        EXPECT_FALSE(try_lock("SELECT pg_try_advisory_xact_lock(7883958402624220519)"));
        EXPECT_TRUE(try_lock("SELECT pg_try_advisory_xact_lock(hashtext('quest:8'))"));
        return true;
    }));
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_TRUE(try_lock("SELECT pg_try_advisory_xact_lock(hashtext('quest:7'))"));

    // Session locks stay until unlocked.
    auto session = run(pool.with([&](Conn& c) -> Result<bool> {
        NUBO_TRY(c.advisory_lock(99));
        EXPECT_FALSE(try_lock("SELECT pg_try_advisory_xact_lock(99)"));
        return c.advisory_unlock(99);
    }));
    EXPECT_TRUE(session.value());
    EXPECT_TRUE(try_lock("SELECT pg_try_advisory_xact_lock(99)"));
}

TEST_F(DbPool, ConnectionsGoBackClean) {
    auto pool = open_pool(1);
    auto pid = [](Conn& c) { return c.query_scalar<std::int32_t>("SELECT pg_backend_pid()"); };
    auto first = run(pool.with([&](Conn& c) -> Result<std::int32_t> {
        c.restore_settings_on_release();
        NUBO_TRY(c.exec_script("SET statement_timeout = '1234ms'; SET application_name = 'index builder'"));
        return pid(c);
    }));
    ASSERT_TRUE(first) << first.error().what();
    auto second = run(pool.with([&](Conn& c) -> Result<std::string> {
        EXPECT_EQ(pid(c).value(), *first);  // the same connection, reset
        EXPECT_EQ(c.query_scalar<std::string>("SELECT current_setting('application_name')").value(), "");
        NUBO_TRY(c.exec_script("BEGIN; INSERT INTO db_pool_items VALUES (1, 'left open')"));
        return c.query_scalar<std::string>("SHOW statement_timeout");
    }));
    EXPECT_EQ(second.value(), "0");
    // A transaction left open is rolled back before the next borrower.
    auto third = run(pool.with([&](Conn& c) -> Result<bool> { return c.idle(); }));
    EXPECT_TRUE(third.value());
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(pool.stats().size, 1u);
}

TEST_F(DbPool, TheStatementTimeoutHoldsOnEveryConnectionAndUnboundedCallsLiftIt) {
    PoolOptions o;
    o.max_connections = 1;
    o.statement_timeout = 200ms;
    auto pool = open_pool(o);
    auto show = [](Conn& c) { return c.query_scalar<std::string>("SHOW statement_timeout"); };
    EXPECT_EQ(run(pool.with(show)).value(), "200ms");
    auto slow = run(pool.with([](Conn& c) { return c.exec("SELECT pg_sleep(5)"); }));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().sqlstate(), kQueryCanceled);
    // Resetting the session's settings brings it back.
    ASSERT_TRUE(run(pool.with([](Conn& c) {
        c.restore_settings_on_release();
        return c.exec_script("SET statement_timeout = 0");
    })));
    EXPECT_EQ(run(pool.with(show)).value(), "200ms");
    // Long work runs without it, on the same connection, which keeps it for the next call.
    EXPECT_EQ(run(pool.unbounded().with(show)).value(), "0");
    EXPECT_TRUE(run(pool.unbounded().with([](Conn& c) { return c.exec("SELECT pg_sleep(0.4)"); })));
    EXPECT_EQ(run(pool.with(show)).value(), "200ms");
    EXPECT_EQ(pool.stats().size, 1u);
}

TEST_F(DbPool, ManyBorrowersShareFewConnections) {
    auto pool = open_pool(2);
    ASSERT_TRUE(admin().exec_script("INSERT INTO db_pool_items VALUES (1, '0')"));
    auto& io = test_io();
    io.restart();
    int done = 0;
    std::mutex done_mutex;
    for (int i = 0; i < 40; ++i) {
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
                auto r = co_await pool.transact([](Tx& tx) {
                    return tx.exec("UPDATE db_pool_items SET name = (name::int + 1)::text WHERE id = 1");
                });
                EXPECT_TRUE(r) << r.error().what();
                std::lock_guard lock(done_mutex);
                ++done;
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(done, 40);
    EXPECT_EQ(admin().query_scalar<std::string>("SELECT name FROM db_pool_items").value(), "40");
    auto s = pool.stats();
    EXPECT_LE(s.size, 2u);
    EXPECT_EQ(s.in_use, 0u);
    EXPECT_EQ(s.waiting, 0u);
    EXPECT_EQ(s.opening, 0u);
}

TEST_F(DbPool, RecoversWhenConnectionsAreKilled) {
    auto pool = open_pool(3);
    // Fill the pool: three borrowers at once.
    std::latch all_in(3);
    auto& io = test_io();
    io.restart();
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
                auto r = co_await pool.with([&](Conn&) -> Result<void> {
                    all_in.arrive_and_wait();
                    return {};
                });
                EXPECT_TRUE(r);
            },
            asio::detached);
    }
    io.run();
    EXPECT_EQ(pool.stats().size, 3u);
    EXPECT_EQ(pool.stats().idle, 3u);

    EXPECT_GE(terminate_others(), 3);
    for (int i = 1; i <= 4; ++i) {
        auto r = run(pool.transact([i](Tx& tx) { return add_item(tx, i, "after " + std::to_string(i)); }));
        EXPECT_TRUE(r) << r.error().what();
    }
    EXPECT_EQ(items(), 4);
    EXPECT_EQ(pool.stats().size, 1u);

    // A connection killed while lent: that borrower gets the error, the next one a new connection.
    auto killed = run(pool.with([](Conn& c) -> Result<std::int32_t> {
        terminate_others();
        return c.query_scalar<std::int32_t>("SELECT 1");
    }));
    EXPECT_FALSE(killed);
    EXPECT_EQ(pool.stats().size, 0u);
    EXPECT_TRUE(run(pool.probe(5s)));
}

TEST_F(DbPool, RecoversWhenTheDatabaseComesBack) {
    auto pool = open_pool(2);
    auto name = admin().query_scalar<std::string>("SELECT current_database()").value();
    auto server = Conn::open(nubo::testing::server_conninfo());
    ASSERT_TRUE(server) << server.error().what();
    auto allow = [&](bool on) {
        auto sql = server->query_scalar<std::string>("SELECT format('ALTER DATABASE %I ALLOW_CONNECTIONS %s', $1, $2)",
                                                     name, std::string(on ? "true" : "false"));
        ASSERT_TRUE(server->exec_script(sql.value()));
    };
    allow(false);
    auto killed = server->query_scalar<std::int64_t>(
        "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity WHERE datname = $1", name);
    auto down = run(pool.transact([](Tx& tx) { return add_item(tx, 1, "while down"); }));
    allow(true);
    EXPECT_GE(killed.value(), 1);
    ASSERT_FALSE(down);
    EXPECT_NE(down.error().message().find("not currently accepting connections"), std::string::npos)
        << down.error().message();
    auto s = pool.stats();
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.opening, 0u);

    auto up = run(pool.transact([](Tx& tx) { return add_item(tx, 1, "back"); }));
    EXPECT_TRUE(up) << up.error().what();
    EXPECT_EQ(items(), 1);
}

TEST_F(DbPool, ProbeGivesUpWhenThePoolIsExhausted) {
    PoolOptions o;
    o.max_connections = 1;
    o.acquire_timeout = 50ms;
    auto pool = open_pool(o);
    EXPECT_TRUE(run(pool.probe(3s)));

    // One borrower holds the only connection until the probe and a transaction have answered.
    std::promise<void> release;
    auto released = release.get_future();
    auto& io = test_io();
    io.restart();
    Result<void> probe, held;
    Result<int> other;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            held = co_await pool.with([&](Conn&) -> Result<void> {
                released.wait();
                return {};
            });
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            probe = co_await pool.probe(200ms);
            other = co_await pool.transact([](Tx& tx) { return add_item(tx, 1, "never"); });
            release.set_value();
        },
        asio::detached);
    io.run();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message(), "timed out waiting for a database connection");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "timed out waiting for a database connection");
    EXPECT_TRUE(held);
    EXPECT_EQ(pool.stats().waiting, 0u);
    EXPECT_TRUE(run(pool.probe(3s)));
}

using nubo::testing::FreezingProxy;

TEST_F(DbPool, ProbeAnswersAtItsLimitWhenTheServerHangs) {
    if (FreezingProxy::socket_of(url()).empty()) GTEST_SKIP() << "needs the test server's socket directory";
    FreezingProxy proxy(FreezingProxy::socket_of(url()));
    PoolOptions o;
    o.max_connections = 2;
    o.connect_timeout = 30s;
    auto pool = Pool::connect(proxy.conninfo_through(url()), o);
    ASSERT_TRUE(pool) << pool.error().what();
    ASSERT_TRUE(run(pool->probe(3s)));

    proxy.freeze();
    // The idle connection takes the query, which never comes back.
    auto stuck_query = run(pool->probe(200ms));
    ASSERT_FALSE(stuck_query);
    EXPECT_EQ(stuck_query.error().message(), "the database did not answer in time");
    // That connection is still busy, so the next probe opens one, which never finishes connecting.
    auto stuck_connect = run(pool->probe(200ms));
    ASSERT_FALSE(stuck_connect);
    EXPECT_EQ(stuck_connect.error().message(), "timed out connecting to the database");
    EXPECT_EQ(pool->stats().opening, 1u);

    proxy.thaw();
    // The late connection joins the pool; the one whose query was given up is closed.
    auto back = run(pool->probe(10s));
    EXPECT_TRUE(back) << back.error().what();
    auto s = pool->stats();
    EXPECT_LE(s.size, 2u);
}

TEST_F(DbPool, CallsEndAtTheirDeadlineWhenTheServerHangs) {
    if (FreezingProxy::socket_of(url()).empty()) GTEST_SKIP() << "needs the test server's socket directory";
    FreezingProxy proxy(FreezingProxy::socket_of(url()));
    PoolOptions o;
    o.max_connections = 2;
    o.connect_timeout = 30s;
    o.call_timeout = 300ms;
    auto pool = Pool::connect(proxy.conninfo_through(url()), o);
    ASSERT_TRUE(pool) << pool.error().what();
    auto one = [](Conn& c) { return c.query_scalar<std::int32_t>("SELECT 1"); };
    ASSERT_TRUE(run(pool->with(one)));

    proxy.freeze();
    // The idle connection takes the query, which never comes back: the call is cut at its
    // deadline, and so is the connection.
    auto started = std::chrono::steady_clock::now();
    auto stuck = run(pool->with(one));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message(), "the database did not answer in time");
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(pool->stats().size, 0u);
    // A new connection never finishes opening: the transaction ends at its deadline too.
    auto tx = run(pool->transact([](Tx& tx) { return add_item(tx, 1, "never"); }));
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().message(), "timed out connecting to the database");

    proxy.thaw();
    auto back = run(pool->transact([](Tx& tx) { return add_item(tx, 1, "back"); }));
    EXPECT_TRUE(back) << back.error().what();
    EXPECT_EQ(items(), 1);
}

TEST(DbConnect, BadAddressesAreErrors) {
    for (std::string bad : {"postgres://user@localhost:notaport/db", "host=/nonexistent/socket/dir port=1 dbname=x",
                            "postgresql://localhost/db?no_such_option=1"}) {
        auto p = Pool::connect(bad, 2);
        ASSERT_FALSE(p) << bad;
        EXPECT_FALSE(p.error().message().empty());
    }
}

TEST(DbConnect, MaxConnectionsSetting) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint32_t expected;
    };
    std::vector<Case> cases = {
        {std::nullopt, 10}, {"25", 25},        {" 25 ", 25},           {"\t7\n", 7}, {"0", 10},
        {"-1", 10},         {"ten", 10},       {"", 10},               {"   ", 10}, {"4294967295", 4294967295u},
        {"4294967296", 10}, {"2 5", 10},       {"0x10", 10},           {"+3", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_max_connections(c.value), c.expected) << (c.value ? std::string(*c.value) : "unset");
    }
}

}  // namespace
}  // namespace nubo::core::db
