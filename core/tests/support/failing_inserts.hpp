#pragma once
// A database fault on demand: every insert into a table that a condition selects fails while the
// object lives, so a test can show what a failed write leaves behind.
#include "core/db/session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::testing {

class FailingInserts {
public:
    FailingInserts(core::db::Conn& conn, const std::string& table, const std::string& when) : conn_(conn) {
        run("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS"
            " $$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$");
        run("CREATE TRIGGER test_refuse BEFORE INSERT ON " + table + " FOR EACH ROW WHEN (" + when +
            ") EXECUTE FUNCTION test_refuse()");
        table_ = table;
    }
    FailingInserts(const FailingInserts&) = delete;
    FailingInserts& operator=(const FailingInserts&) = delete;
    ~FailingInserts() {
        run("DROP TRIGGER test_refuse ON " + table_);
        run("DROP FUNCTION test_refuse()");
    }

private:
    void run(const std::string& sql) { EXPECT_TRUE(conn_.exec_script(sql)) << sql; }
    core::db::Conn& conn_;
    std::string table_;
};

}  // namespace nubo::testing
