#pragma once
// A fresh database with a person and their agent "Ada", a connection for the test's own reads
// and writes, and a store over the same database for operations that run their own transactions.
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nubo::testing {

class OwnedAgentTest : public ::testing::Test {
protected:
    OwnedAgentTest() : conninfo_(fresh_database()), c_(open_conn(conninfo_)), store_(open_pool(conninfo_)), make_(c_) {
        owner_ = make_.person();
        agent_ = make_.agent({.owner = owner_, .name = "Ada"});
    }

    // One value read back; a failed query fails the test with the database's words.
    template <class T = std::string>
    T text(const std::string& sql, const auto&... args) {
        auto r = c_.query_scalar<T>(sql, args...);
        if (!r) ADD_FAILURE() << sql << ": " << r.error().what();
        return r ? *r : T{};
    }
    std::int64_t count(const std::string& sql, const auto&... args) { return text<std::int64_t>(sql, args...); }
    void exec(const std::string& sql, const auto&... args) { ASSERT_TRUE(c_.exec(sql, args...)) << sql; }

    std::string conninfo_;
    core::db::Conn c_;
    world::WorldStore store_;
    Factory make_;
    Uuid owner_{};
    Uuid agent_{};
};

}  // namespace nubo::testing
