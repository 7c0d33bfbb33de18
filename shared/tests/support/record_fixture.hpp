#pragma once
// A fresh database, the people and agents the record's tests write about, and a store for the
// tests that need whole transactions. Store operations run on the test's own connection.
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace nubo::testing::record_test {

// The value of a Result, or a test failure that stops the test.
template <class T>
T ok(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class RecordTest : public ::testing::Test {
protected:
    Uuid user(std::optional<std::string> name = "Ann", std::optional<std::string> email = std::nullopt) {
        return make_.person({std::move(name), std::move(email)});
    }
    Uuid agent(std::optional<Uuid> owner, const std::string& name = "Ada") {
        return make_.agent({.owner = owner, .name = name});
    }

    void exec(std::string_view sql) { ok(db_.exec(sql)); }
    template <class... A>
    void exec(std::string_view sql, const A&... args) {
        ok(db_.exec(sql, args...));
    }
    template <class T, class... A>
    T scalar(std::string_view sql, const A&... args) {
        return ok(db_.query_scalar<T>(sql, args...));
    }

    core::db::Conn db_ = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make_{db_};
    world::WorldStore store_{nubo::testing::open_pool(nubo::testing::fresh_database(), 4)};
};

}  // namespace nubo::testing::record_test
