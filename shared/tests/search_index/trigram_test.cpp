// The background build of the trigram search indexes against a real server: what it builds, what
// it leaves alone, how it mends an interrupted build, what it does without pg_trgm, and that the
// connection it used goes back to the pool with its settings as they were.
#include "shared/src/search_index/trigram.hpp"

#include "core/db/pool.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace nubo::search_index {
namespace {

namespace nlog = core::log;
using core::db::Conn;
using core::db::Pool;

const std::vector<std::string> kIndexNames = {
    "idx_search_agent_messages_body", "idx_search_channel_messages_body", "idx_search_reports_title",
    "idx_search_reports_body",        "idx_search_tasks_title",           "idx_search_tasks_description",
};

TEST(SearchIndexSwitch, OnlyExactlyOffSwitchesTheBuildOff) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    for (const auto& k : std::vector<Case>{{std::nullopt, true}, {"off", false}, {"OFF", true}, {"false", true},
                                           {"", true}, {" off", true}}) {
        if (k.value) {
            ::setenv("WORLD_SEARCH_INDEX", k.value->c_str(), 1);
        } else {
            ::unsetenv("WORLD_SEARCH_INDEX");
        }
        EXPECT_EQ(enabled(), k.enabled) << k.value.value_or("(unset)");
    }
    ::unsetenv("WORLD_SEARCH_INDEX");
}

using nubo::testing::Logged;

class SearchIndexes : public ::testing::Test {
protected:
    void SetUp() override {
        // The template may hold the extension and indexes of an earlier build; start without them.
        admin("DROP EXTENSION IF EXISTS pg_trgm CASCADE");
    }
    void admin(const std::string& sql) {
        auto r = db_.exec_script(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }
    template <class T, class... A>
    T value(const std::string& sql, const A&... args) {
        auto r = db_.query_scalar<T>(sql, args...);
        if (!r) throw std::runtime_error(sql + ": " + r.error().what());
        return std::move(*r);
    }

    std::vector<Logged> logged() { return log_.records(); }
    std::vector<std::string> built() {
        std::vector<std::string> out;
        for (auto& l : logged())
            if (l.message == "Built search index") out.push_back(l.fields["index"]);
        return out;
    }

    // Index name, valid, and whether it is a trigram GIN index, for each index of the set.
    std::string state() {
        std::string out;
        for (const auto& name : kIndexNames) {
            auto row = db_.query_opt("SELECT i.indisvalid AS valid, pg_get_indexdef(i.indexrelid) LIKE "
                                     "'%USING gin (% gin_trgm_ops)' AS trigram FROM pg_index i "
                                     "WHERE i.indexrelid = to_regclass($1)",
                                     name)
                           .value();
            out += name + (!row ? ":-" : row->get<bool>("valid") && row->get<bool>("trigram") ? ":ok" : ":bad") + " ";
        }
        return out;
    }

    Pool pool(std::uint32_t size = 2, const std::string& extra = "") {
        auto p = Pool::connect(url_ + extra, size);
        if (!p) throw std::runtime_error(p.error().what());
        return std::move(*p);
    }

    std::string url_ = nubo::testing::another_database();
    Conn db_ = nubo::testing::open_conn(url_);
    nubo::testing::LogCapture log_{"nubo_shared::search_index", "info"};
};

TEST_F(SearchIndexes, MissingIndexesAreBuiltOnceAndTheConnectionKeepsItsTimeOut) {
    const std::string database = value<std::string>("SELECT current_database()");
    admin("ALTER DATABASE \"" + database + "\" SET statement_timeout = '7min'");
    auto one = pool(1);

    EXPECT_EQ(nubo::testing::run_task(ensure(one)).value(), 6u);
    EXPECT_EQ(built(), kIndexNames);
    for (const auto& l : logged()) {
        if (l.message == "Built search index") {
            EXPECT_TRUE(l.fields.contains("ms"));
        }
    }
    EXPECT_EQ(state(), "idx_search_agent_messages_body:ok idx_search_channel_messages_body:ok "
                       "idx_search_reports_title:ok idx_search_reports_body:ok idx_search_tasks_title:ok "
                       "idx_search_tasks_description:ok ");

    // The one pooled connection is the one that ran the build: its time-out is back.
    auto timeout = nubo::testing::run_task(
        one.with([](Conn& c) { return c.query_scalar<std::string>("SHOW statement_timeout"); }));
    EXPECT_EQ(timeout.value(), "7min");

    // Present and valid indexes cost one look each and no record.
    EXPECT_EQ(nubo::testing::run_task(ensure(one)).value(), 0u);
    EXPECT_EQ(logged().size(), 6u);
}

TEST_F(SearchIndexes, AnUnfinishedIndexIsRebuiltAndAFailedBuildSparesTheOthers) {
    // A concurrent build that failed leaves an invalid index behind.
    admin("CREATE EXTENSION pg_trgm");
    admin("INSERT INTO world_reports (owner_user_id, title, slug) VALUES "
          "('00000000-0000-0000-0000-000000000000', 'twin', 'one'), "
          "('00000000-0000-0000-0000-000000000000', 'twin', 'two')");
    EXPECT_FALSE(db_.exec_script("CREATE UNIQUE INDEX CONCURRENTLY idx_search_reports_title ON world_reports (title)"));
    EXPECT_FALSE(value<bool>("SELECT indisvalid FROM pg_index WHERE indexrelid = 'idx_search_reports_title'::regclass"));
    // And a column that no trigram index can take.
    admin("ALTER TABLE channel_messages ALTER COLUMN body TYPE jsonb USING to_jsonb(body)");

    EXPECT_EQ(nubo::testing::run_task(ensure(pool())).value(), 5u);
    EXPECT_EQ(built(), (std::vector<std::string>{"idx_search_agent_messages_body", "idx_search_reports_title",
                                                 "idx_search_reports_body", "idx_search_tasks_title",
                                                 "idx_search_tasks_description"}));
    std::vector<Logged> warned;
    for (const auto& l : logged())
        if (l.level == core::log::Level::warn) warned.push_back(l);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].message, "Could not build search index");
    EXPECT_EQ(warned[0].fields["index"], "idx_search_channel_messages_body");
    EXPECT_FALSE(warned[0].fields["error"].empty());
    EXPECT_EQ(state(), "idx_search_agent_messages_body:ok idx_search_channel_messages_body:- "
                       "idx_search_reports_title:ok idx_search_reports_body:ok idx_search_tasks_title:ok "
                       "idx_search_tasks_description:ok ");
}

// A login role of this test alone, dropped with the fixture.
class LimitedRole : public SearchIndexes {
protected:
    void SetUp() override {
        SearchIndexes::SetUp();
        std::random_device rd;
        role_ = "t_role_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000);
        admin("CREATE ROLE " + role_ + " LOGIN");
    }
    void TearDown() override {
        (void)db_.exec_script("DROP ROLE IF EXISTS " + role_);
        SearchIndexes::TearDown();
    }

    std::string role_;
};

TEST_F(LimitedRole, AFailedBuildGivesItsConnectionBackWithItsTimeOut) {
    admin("ALTER DATABASE \"" + value<std::string>("SELECT current_database()") + "\" SET statement_timeout = '7min'");
    // The operator class cannot be looked up, so the build fails after lifting the time-out.
    admin("REVOKE SELECT ON pg_catalog.pg_opclass FROM PUBLIC");
    {
        auto one = pool(1, " user=" + role_);
        auto failed = nubo::testing::run_task(ensure(one));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().sqlstate(), "42501");
        auto timeout = nubo::testing::run_task(
            one.with([](Conn& c) { return c.query_scalar<std::string>("SHOW statement_timeout"); }));
        EXPECT_EQ(timeout.value(), "7min");
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(LimitedRole, WithoutPgTrgmSearchGoesOnWithoutIndexes) {
    // The role may not create extensions in this database, which lacks pg_trgm.
    {
        auto limited = pool(1, " user=" + role_);
        EXPECT_EQ(nubo::testing::run_task(ensure(limited)).value(), 0u);
    }

    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, core::log::Level::warn);
    EXPECT_EQ(records[0].message, "pg_trgm is not available, so search reads without trigram indexes");
    EXPECT_FALSE(records[0].fields["error"].empty());
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM pg_class WHERE relname LIKE 'idx_search_%'"), 0);
}

}  // namespace
}  // namespace nubo::search_index
