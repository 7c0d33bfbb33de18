#pragma once
// A fresh database with a store over it, and the people and agents the record's tests write
// about.
#include "core/db/pool.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace nubo::world::record_test {

// The value of a Result, or a test failure that stops the test.
template <class T>
T ok(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class T>
T run(core::Task<T> task) {
    return nubo::testing::run_task(std::move(task));
}

// Runs a store operation and gives its value; an error fails the test.
template <class T>
T call(core::Task<Result<T>> task) {
    return ok(run(std::move(task)));
}

class RecordTest : public ::testing::Test {
protected:
    static core::db::Conn open_conn() { return ok(core::db::Conn::open(nubo::testing::fresh_database())); }
    static core::db::Pool open_pool() { return ok(core::db::Pool::connect(nubo::testing::fresh_database(), 4)); }

    Uuid user(std::optional<std::string> name = "Ann", std::optional<std::string> email = std::nullopt) {
        return ok(db_.query_scalar<Uuid>("INSERT INTO users (name, email) VALUES ($1, $2) RETURNING id", name, email));
    }

    Uuid agent(std::optional<Uuid> owner, const std::string& name = "Ada") {
        auto slug = "a" + core::to_string(core::new_uuid()).substr(0, 12);
        return ok(db_.query_scalar<Uuid>(
            "INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id) "
            "VALUES ($1, $2, 'codex', 'm', $3) RETURNING id",
            slug, name, owner));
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

    core::db::Conn db_ = open_conn();
    WorldStore store_{open_pool()};
};

}  // namespace nubo::world::record_test
