#include "core/tests/support/database.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace nubo::testing {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void run_admin(const std::string& sql) {
    PGconn* c = PQconnectdb(server_conninfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot reach the test PostgreSQL server: " + msg);
    }
    PGresult* r = PQexec(c, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string msg = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error(sql + ": " + msg);
}

std::mutex made_mutex;
std::vector<std::string> made;  // databases to drop at exit

void drop_all() {
    std::lock_guard g(made_mutex);
    for (const auto& name : made) {
        try {
            run_admin("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
        } catch (...) {
        }
    }
    made.clear();
}

std::string make_database() {
    auto server = env("NUBO_TEST_PG");
    if (server.empty()) {
        ADD_FAILURE() << "NUBO_TEST_PG is not set: run the tests through scripts/test.sh";
        throw std::runtime_error("no test database server");
    }
    auto tmpl = env("NUBO_TEST_TEMPLATE");
    if (tmpl.empty()) tmpl = "nubo_template";
    std::random_device rd;
    std::string name = "t_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000);
    // Names are made here from digits only, so splicing them into DDL is safe.
    run_admin("CREATE DATABASE \"" + name + "\" TEMPLATE \"" + tmpl + "\"");
    std::lock_guard g(made_mutex);
    if (made.empty()) std::atexit(drop_all);
    made.push_back(name);
    return server + " dbname=" + name;
}

}  // namespace

std::string server_conninfo() { return env("NUBO_TEST_PG") + " dbname=postgres"; }

std::string fresh_database() {
    static std::string url = make_database();
    return url;
}

std::string another_database() { return make_database(); }

}  // namespace nubo::testing
