#pragma once
// A test trigger that makes chosen inserts fail, to show what a failure midway leaves behind.
#include "core/db/pool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::testing {

// Makes every insert into `table` that `when` selects fail until the object goes.
class FailingInserts {
public:
    FailingInserts(core::db::Conn& conn, const std::string& table, const std::string& when) : conn_(conn) {
        run("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS"
            " $$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$");
        run("CREATE TRIGGER test_refuse BEFORE INSERT ON " + table + " FOR EACH ROW WHEN (" + when +
            ") EXECUTE FUNCTION test_refuse()");
        table_ = table;
    }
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
