// Statements that come again run prepared on their connection: what the server then holds, and a
// table changed under a prepared statement.
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::core::db {
namespace {

using nubo::testing::fresh_database;
using nubo::testing::open_conn;

std::int64_t prepared_count(Conn& c) {
    return c.query_scalar<std::int64_t>("SELECT count(*) FROM pg_prepared_statements").value();
}

TEST(DbStatements, TheSecondUsePreparesAndTheCacheStaysBounded) {
    auto c = open_conn(fresh_database());
    const auto before = prepared_count(c);
    EXPECT_EQ(c.query_scalar<std::int64_t>("SELECT $1::bigint + 1", std::int64_t{1}).value(), 2);
    EXPECT_EQ(prepared_count(c), before + 1) << "only the count itself, which came twice";
    EXPECT_EQ(c.query_scalar<std::int64_t>("SELECT $1::bigint + 1", std::int64_t{41}).value(), 42);
    EXPECT_EQ(prepared_count(c), before + 2);

    // Far more distinct statements than the cache keeps, each twice: the oldest are let go.
    for (int i = 0; i < 700; ++i) {
        auto sql = "SELECT " + std::to_string(i) + " + $1::int";
        ASSERT_EQ(c.query_scalar<std::int32_t>(sql, 1).value(), i + 1);
        ASSERT_EQ(c.query_scalar<std::int32_t>(sql, 2).value(), i + 2);
    }
    EXPECT_LE(prepared_count(c), 520);
    EXPECT_GE(prepared_count(c), 400);
}

TEST(DbStatements, ATableChangedUnderAPreparedStatement) {
    auto c = open_conn(fresh_database());
    ASSERT_TRUE(c.exec_script("CREATE TABLE shapes (a int); INSERT INTO shapes VALUES (1)"));
    const std::string sql = "SELECT * FROM shapes WHERE a = $1";
    for (int i = 0; i < 2; ++i) ASSERT_EQ(c.query(sql, 1).value().size(), 1u);
    ASSERT_TRUE(c.exec_script("ALTER TABLE shapes ADD COLUMN b text DEFAULT 'x'"));

    // Outside a transaction the statement is prepared afresh and answers with the new columns.
    auto rows = c.query(sql, 1);
    ASSERT_TRUE(rows) << rows.error().what();
    EXPECT_EQ((*rows)[0].get<std::string>("b"), "x");

    // Inside one the transaction fails, and the next one works.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(c.query(sql, 1));
    ASSERT_TRUE(c.exec_script("ALTER TABLE shapes ADD COLUMN d int DEFAULT 7"));
    ASSERT_TRUE(c.exec_script("BEGIN"));
    EXPECT_FALSE(c.query(sql, 1));
    ASSERT_TRUE(c.exec_script("ROLLBACK"));
    ASSERT_TRUE(c.exec_script("BEGIN"));
    auto again = c.query(sql, 1);
    ASSERT_TRUE(again) << again.error().what();
    EXPECT_EQ((*again)[0].get<std::int32_t>("d"), 7);
    ASSERT_TRUE(c.exec_script("COMMIT"));
}

}  // namespace
}  // namespace nubo::core::db
