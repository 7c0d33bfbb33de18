// The migrator against a real server: empty databases, databases that an older way of migrating
// left behind, damaged ledgers, failing migrations and servers that start together.
#include "api/src/startup/migrate.hpp"

#include "core/db/pool.hpp"
#include "core/log/log.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo::startup::migrate {
namespace {

namespace asio = boost::asio;
namespace nlog = core::log;
using core::db::Conn;
using core::db::Pool;

// The migrations as existing ledgers know them: version and description, in the order applied.
constexpr std::string_view kKnownMigrations = R"(
1: initial; 2: add password; 3: subtasks; 4: cli model; 5: task number; 6: log type tool; 7: cost usd;
8: comment log type; 9: schedules; 10: repo profiles; 11: cancelled status; 12: task attachments;
13: repo sync issues; 14: assignee and external; 15: webhook status; 16: agent profiles; 17: pr reviews;
18: policies; 19: pr review logs; 20: pr review findings; 21: pr review finding severity; 22: flow stage agents;
23: task kind; 24: slack thread; 25: orchestrator; 26: task source; 27: log type warning; 28: result content;
29: world core; 30: world rules; 31: world assistant; 32: world kit; 33: world rules dashes; 34: world history;
35: world channels; 36: world access; 37: world items; 38: world expertise; 39: world chat; 40: world environment;
42: world runners; 43: runner handoff lock order; 44: message edits; 45: agent powers; 46: notification quiet;
47: session titles; 48: world jobs; 49: agent pending move; 50: user status; 51: slack capture;
52: rewind milestones; 53: task review choice; 54: self review allowed; 55: agent transfer; 56: heartbeats;
57: run steering; 58: approval mode; 59: agent thread reads; 60: subscription prefixes; 61: world todos;
63: private agents default; 64: todo started; 65: reviewer choice; 66: todo proposals; 67: guest inbox;
68: orphan channel agents; 69: inbox retry delay; 70: shell runs; 71: terminal sessions; 72: agent handle aliases;
73: agent feeds; 74: shared runners; 75: user onboarding; 76: agent omp configs; 77: slack app;
80: limits and budgets; 81: task time limits; 82: realm academy; 83: academy toggle; 84: direct sessions;
85: quest rooms; 88: api tokens; 89: world reports; 90: quest options; 91: quest ci feedback; 92: agent handle keys;
93: direct session device; 94: quest pace; 95: run causes; 96: shared keys; 97: guarded status;
98: academy off by default; 99: agent teams; 100: organizations; 101: team quest parts; 102: starter team;
103: tenant gaps; 104: public host; 105: upload access; 106: hot path indexes; 107: event wake org;
108: api token expiry; 109: compact floor; 110: bell and run event indexes; 111: token budgets;
112: completion and message run indexes; 113: agent usage totals; 114: chat quest team indexes; 115: threads;
116: github feed; 117: slack watches; 118: schedule ends; 119: message seen; 120: local user; 121: local onboarding;
122: runner screen; 123: app control; 124: voice greetings; 125: quest parts; 126: key environments;
127: tick dedupe runner hot; 128: bell items; 129: cleanups; 130: archived agents; 131: quick chats;
132: feed webhook auth; 133: feed intake; 134: auto context limit; 135: approved actions; 136: fold unfinished usage;
137: vault references; 138: quest context; 139: report canvas; 140: workspace cleanup; 141: new art;
142: practice canvas; 143: academy courses; 144: cache cleanup; 145: unchanged runs; 146: before big work;
147: quest clarification; 148: waiting for space; 149: agent device reaches sessions; 150: browser views;
151: browser view quest; 152: run requests; 153: quest folder cleanups; 154: quest card events; 155: pr actions;
156: sent context; 157: run context path; 158: lost sessions; 159: quest card event delivery;
160: scope quest card events; 161: quest pr history; 162: quest folder writer; 163: quest completion;
164: quest rooms; 165: reopened quest milestones; 166: run queue place; 167: workspace members; 168: upload storage;
169: background query indexes; 170: workspace rooms; 171: tool timing events; 172: pages; 173: user avatars;
174: mention wakes main off by default; 175: report history; 176: thread user ids; 177: top level messages;
178: team member order; 179: event seq after xid.
)";

std::vector<std::pair<std::int64_t, std::string>> known_migrations() {
    std::vector<std::pair<std::int64_t, std::string>> out;
    std::string text(kKnownMigrations);
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        auto colon = item.find(':');
        if (colon == std::string::npos) continue;
        auto description = item.substr(colon + 2);
        while (!description.empty() && (description.back() == ' ' || description.back() == '.')) description.pop_back();
        out.emplace_back(std::stoll(item.substr(0, colon)), description);
    }
    return out;
}

using nubo::testing::run_task;
using nubo::testing::test_io;

using nubo::testing::open_conn;

Pool open_pool(const std::string& conninfo) { return nubo::testing::open_pool(conninfo, 4); }

// A database with nothing in it, made on the test server and dropped afterwards: the migrated
// template would already hold a ledger.
class EmptyDatabase {
public:
    EmptyDatabase() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        // Digits only, so splicing the name into DDL is safe.
        name_ = "mig_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                std::to_string(rd() % 1000000);
        auto admin = open_conn(nubo::testing::server_conninfo());
        auto made = admin.exec("CREATE DATABASE \"" + name_ + "\" TEMPLATE template0");
        if (!made) throw std::runtime_error(made.error().what());
        conninfo_ = std::string(std::getenv("NUBO_TEST_PG")) + " dbname=" + name_;
    }
    ~EmptyDatabase() {
        auto admin = Conn::open(nubo::testing::server_conninfo());
        if (admin) (void)admin->exec("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    }
    EmptyDatabase(const EmptyDatabase&) = delete;
    EmptyDatabase& operator=(const EmptyDatabase&) = delete;

    const std::string& conninfo() const { return conninfo_; }

private:
    std::string name_;
    std::string conninfo_;
};

class Migrator : public ::testing::Test {
protected:
    std::vector<nubo::testing::Logged> logged(std::string_view message) { return log_.with_message(message); }

    static Result<void> migrate(const std::string& conninfo) { return run_task(run(open_pool(conninfo))); }

    struct LedgerRow {
        std::int64_t version;
        std::string description;
        bool success;
        std::vector<std::uint8_t> checksum;
        std::int64_t execution_time;
        std::string installed_on;
        bool operator==(const LedgerRow&) const = default;
    };

    static std::vector<LedgerRow> ledger(Conn& c) {
        std::vector<LedgerRow> out;
        auto rows = c.query(
            "SELECT version, description, success, checksum, execution_time, installed_on::text AS installed_on "
            "FROM _migration_ledger ORDER BY version");
        EXPECT_TRUE(rows) << rows.error().what();
        if (!rows) return out;
        for (auto row : *rows) {
            out.push_back({row.get<std::int64_t>("version"), row.get<std::string>("description"),
                           row.get<bool>("success"), row.get<std::vector<std::uint8_t>>("checksum"),
                           row.get<std::int64_t>("execution_time"), row.get<std::string>("installed_on")});
        }
        return out;
    }

    static std::set<std::string> legacy_names(Conn& c) {
        std::set<std::string> out;
        auto rows = c.query("SELECT version FROM schema_migrations").value();
        for (auto row : rows) out.insert(row.get<std::string>(0));
        return out;
    }

    static std::set<std::string> embedded_names() {
        std::set<std::string> out;
        for (const auto& m : embedded()) out.insert(file_name(m.version, m.description));
        return out;
    }

    // Every embedded migration recorded once, successful, with its own checksum.
    static void expect_complete_ledger(const std::vector<LedgerRow>& rows) {
        auto all = embedded();
        ASSERT_EQ(rows.size(), all.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].version, all[i].version);
            EXPECT_EQ(rows[i].description, all[i].description);
            EXPECT_TRUE(rows[i].success);
            EXPECT_EQ(rows[i].checksum, std::vector<std::uint8_t>(all[i].checksum.begin(), all[i].checksum.end()))
                << "version " << rows[i].version;
        }
    }

    nubo::testing::LogCapture log_{std::string(kLogTarget), "info"};
};

TEST(EmbeddedMigrations, AreTheKnownListWithChecksumsOfTheirText) {
    auto known = known_migrations();
    auto all = embedded();
    ASSERT_EQ(known.size(), 173u);
    ASSERT_EQ(all.size(), known.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].version, known[i].first);
        EXPECT_EQ(all[i].description, known[i].second) << "version " << known[i].first;
        EXPECT_FALSE(all[i].sql.empty()) << "version " << known[i].first;

        // The compiled text must be the file's bytes exactly: the checksum was taken of the file.
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(all[i].sql.data(), all[i].sql.size(), digest.data(), &size, EVP_sha384(), nullptr), 1);
        ASSERT_EQ(size, 48u);
        EXPECT_TRUE(std::equal(all[i].checksum.begin(), all[i].checksum.end(), digest.begin()))
            << "version " << all[i].version;
    }
}

TEST(EmbeddedMigrations, FileNames) {
    EXPECT_EQ(file_name(29, "world core"), "29_world_core.sql");
    EXPECT_EQ(file_name(1, "initial"), "1_initial.sql");
    EXPECT_EQ(file_name(174, "mention wakes main off by default"), "174_mention_wakes_main_off_by_default.sql");
}

TEST(AutoMigrate, OnlyZeroNoOrFalseSwitchesItOff) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    std::vector<Case> cases = {
        {std::nullopt, true}, {"0", false},     {"no", false},  {"false", false}, {" false ", false},
        {"\tno\n", false},    {"False", true},  {"FALSE", true}, {"No", true},     {"off", true},
        {"", true},           {"1", true},      {"true", true},  {"fa lse", true}, {"\xff", true},
    };
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("AUTO_MIGRATE", c.value->c_str(), 1);
        } else {
            ::unsetenv("AUTO_MIGRATE");
        }
        EXPECT_EQ(enabled(), c.enabled) << "AUTO_MIGRATE=" << c.value.value_or("(unset)");
    }
    ::unsetenv("AUTO_MIGRATE");
}

TEST_F(Migrator, EmptyDatabaseGetsEveryMigrationOnceAndASecondRunChangesNothing) {
    EmptyDatabase db;
    ASSERT_TRUE(migrate(db.conninfo())) << "first run";
    auto c = open_conn(db.conninfo());
    auto first = ledger(c);
    expect_complete_ledger(first);
    for (const auto& row : first) EXPECT_GT(row.execution_time, 0) << "version " << row.version;
    EXPECT_FALSE(table_exists(c, kLegacyTable).value()) << "the older ledger is never created";
    EXPECT_TRUE(logged("adopted migrations already recorded in schema_migrations").empty());
    auto done = logged("database migrations up to date");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].fields["count"], "173");

    auto again = migrate(db.conninfo());
    ASSERT_TRUE(again) << again.error().what();
    EXPECT_EQ(ledger(c), first);
    EXPECT_EQ(logged("database migrations up to date").size(), 2u);
}

TEST_F(Migrator, AdoptsTheOlderLedgerAndAppliesTheRest) {
    EmptyDatabase db;
    auto c = open_conn(db.conninfo());
    // What the older way of migrating left: the first 28 migrations and their file names, plus
    // a name that matches nothing.
    std::vector<std::string> names;
    for (const auto& m : embedded()) {
        if (m.version > 28) break;
        ASSERT_TRUE(c.exec_script(m.sql)) << "version " << m.version;
        names.push_back(file_name(m.version, m.description));
    }
    ASSERT_EQ(names.size(), 28u);
    names.push_back("900_from_elsewhere.sql");
    ASSERT_TRUE(c.exec_script("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY)"));
    ASSERT_TRUE(c.exec("INSERT INTO schema_migrations SELECT unnest($1::text[])", names));

    auto r = migrate(db.conninfo());
    ASSERT_TRUE(r) << r.error().what();

    auto rows = ledger(c);
    expect_complete_ledger(rows);
    for (const auto& row : rows) {
        if (row.version <= 28) {
            EXPECT_EQ(row.execution_time, 0) << "adopted version " << row.version;
        } else {
            EXPECT_GT(row.execution_time, 0) << "applied version " << row.version;
        }
    }
    auto adopted = logged("adopted migrations already recorded in schema_migrations");
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].fields["adopted"], "28");

    auto expected = embedded_names();
    expected.insert("900_from_elsewhere.sql");
    EXPECT_EQ(legacy_names(c), expected);
}

TEST_F(Migrator, EmptyOlderLedgerAdoptsNothingAndIsFilledAfterwards) {
    EmptyDatabase db;
    auto c = open_conn(db.conninfo());
    ASSERT_TRUE(c.exec_script("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY)"));

    // Adoption alone creates no ledger when there is nothing to adopt.
    ASSERT_TRUE(run_task(adopt_legacy_ledger(open_pool(db.conninfo()))));
    EXPECT_FALSE(table_exists(c, kLedgerTable).value());

    auto r = migrate(db.conninfo());
    ASSERT_TRUE(r) << r.error().what();
    auto rows = ledger(c);
    expect_complete_ledger(rows);
    for (const auto& row : rows) EXPECT_GT(row.execution_time, 0) << "version " << row.version;
    EXPECT_TRUE(logged("adopted migrations already recorded in schema_migrations").empty());
    EXPECT_EQ(legacy_names(c), embedded_names());
}

TEST_F(Migrator, DamagedLedgerStopsBeforeApplyingAnything) {
    struct Case {
        std::string name;
        std::string damage;
        std::string error;
    };
    std::vector<Case> cases = {
        {"checksum changed in one byte",
         "UPDATE _migration_ledger SET checksum = set_byte(checksum, 47, get_byte(checksum, 47) # 1) "
         "WHERE version = 100",
         "migrations failed: migration 100 was previously applied but has been modified"},
        {"version that is not embedded",
         "INSERT INTO _migration_ledger (version, description, success, checksum, execution_time) "
         "VALUES (41, 'world gone', true, '\\x00', 0)",
         "migrations failed: migration 41 was previously applied but is missing in the resolved migrations"},
        {"partially applied",
         "UPDATE _migration_ledger SET success = false WHERE version IN (120, 130)",
         "migrations failed: migration 120 is partially applied; fix and remove row from `_migration_ledger` table"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto url = nubo::testing::another_database();
        auto c = open_conn(url);
        // The newest migration is pending, so a run that went on would record it.
        ASSERT_TRUE(c.exec_script("DELETE FROM _migration_ledger WHERE version = 177; " + k.damage));

        // The pool stays open: its connections must not keep the runner's lock after the failure,
        // or every other server would wait for it as long as this one lives.
        auto pool = open_pool(url);
        auto r = run_task(run(pool));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().what(), k.error);
        EXPECT_FALSE(c.query_opt("SELECT 1 FROM _migration_ledger WHERE version = 177").value());
        EXPECT_TRUE(logged("database migrations up to date").empty());
        auto held = c.query_scalar<std::int64_t>(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
            "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
        EXPECT_EQ(held.value(), 0);
    }
}

TEST_F(Migrator, FailingMigrationLeavesNothingOfItselfAndIsRetriedNextTime) {
    EmptyDatabase db;
    auto c = open_conn(db.conninfo());
    // A table in the way: the first migration creates its function, skips "users" and then
    // fails on a foreign key to a column this table lacks.
    ASSERT_TRUE(c.exec_script("CREATE TABLE users (nickname TEXT)"));

    auto r = migrate(db.conninfo());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().what().starts_with("migrations failed: while executing migration 1: ")) << r.error().what();
    EXPECT_FALSE(r.error().sqlstate().empty());
    EXPECT_TRUE(ledger(c).empty());
    EXPECT_FALSE(c.query_opt("SELECT 1 FROM pg_proc WHERE proname = 'update_updated_at'").value())
        << "the part of the migration that ran before the failure was rolled back";

    ASSERT_TRUE(c.exec_script("DROP TABLE users"));
    auto retried = migrate(db.conninfo());
    ASSERT_TRUE(retried) << retried.error().what();
    expect_complete_ledger(ledger(c));
}

TEST_F(Migrator, ServersStartingTogetherApplyEachMigrationOnce) {
    EmptyDatabase db;
    {
        // An older ledger as well, so that both servers also race to adopt it.
        auto c = open_conn(db.conninfo());
        const auto& first = embedded()[0];
        ASSERT_TRUE(c.exec_script(first.sql));
        ASSERT_TRUE(c.exec_script("CREATE TABLE schema_migrations (version TEXT PRIMARY KEY)"));
        ASSERT_TRUE(c.exec("INSERT INTO schema_migrations VALUES ($1)", file_name(first.version, first.description)));
    }
    auto a = open_pool(db.conninfo());
    auto b = open_pool(db.conninfo());
    std::optional<Result<void>> ra, rb;
    auto& io = test_io();
    io.restart();
    auto rethrow = [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    };
    asio::co_spawn(io, [&]() -> core::Task<void> { ra.emplace(co_await run(a)); }, rethrow);
    asio::co_spawn(io, [&]() -> core::Task<void> { rb.emplace(co_await run(b)); }, rethrow);
    io.run();

    ASSERT_TRUE(*ra) << ra->error().what();
    ASSERT_TRUE(*rb) << rb->error().what();
    auto c = open_conn(db.conninfo());
    auto rows = ledger(c);
    expect_complete_ledger(rows);
    EXPECT_EQ(rows[0].execution_time, 0) << "the first migration was adopted, not applied again";
    EXPECT_EQ(logged("adopted migrations already recorded in schema_migrations").size(), 1u);
    EXPECT_EQ(logged("database migrations up to date").size(), 2u);
}

}  // namespace
}  // namespace nubo::startup::migrate
