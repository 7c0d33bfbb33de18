#pragma once
// Tests that need PostgreSQL get a database of their own, copied from the migrated template that
// the test script prepares on its throwaway server. The script exports:
//   NUBO_TEST_PG        libpq keyword/value connection text of the server ("host=... port=...")
//   NUBO_TEST_TEMPLATE  the template database's name
#include <string>

namespace nubo::testing {

// Connection text of the server's maintenance database "postgres".
std::string server_conninfo();
// A fresh database for this test process, made on first call and dropped when the process ends.
// Fails the test (and aborts it) when no test server is configured.
std::string fresh_database();
// Makes one more fresh database (for tests that need two), also dropped at exit.
std::string another_database();

}  // namespace nubo::testing
