#pragma once
// Tests that need PostgreSQL get a database of their own, copied from the migrated template that
// the test script prepares on its throwaway server. The script exports:
//   NUBO_TEST_PG        libpq keyword/value connection text of the server ("host=... port=...")
//   NUBO_TEST_TEMPLATE  the template database's name
#include "core/db/pool.hpp"
#include "core/db/session.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nubo::testing {

// Connection text of the server's maintenance database "postgres".
std::string server_conninfo();
// A fresh database for this test process, made on first call and dropped when the process ends.
// Fails the test (and aborts it) when no test server is configured.
std::string fresh_database();
// Makes one more fresh database (for tests that need two), also dropped at exit.
std::string another_database();

// A connection or a small pool on a test database; failing to get one fails the test loudly.
inline core::db::Conn open_conn(const std::string& conninfo) {
    auto c = core::db::Conn::open(conninfo);
    if (!c) throw std::runtime_error(c.error().what());
    return std::move(*c);
}
inline core::db::Pool open_pool(const std::string& conninfo, std::uint32_t max_connections = 2) {
    auto p = core::db::Pool::connect(conninfo, max_connections);
    if (!p) throw std::runtime_error(p.error().what());
    return std::move(*p);
}

}  // namespace nubo::testing
