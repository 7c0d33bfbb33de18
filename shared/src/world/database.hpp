#pragma once
// The agent program's handle on the database: one connection pool, opened once at start-up by the
// stdio tool server or by the world worker and shared by everything that reads or writes.
#include "core/db/pool.hpp"
#include "core/error.hpp"

#include <string_view>

namespace nubo::world {

class Database {
public:
    // Sized by DATABASE_MAX_CONNECTIONS (10 when unset or unusable); opens a first connection
    // before it returns (blocks), so a malformed URL or an unreachable server fails here.
    static Result<Database> connect(std::string_view url);

    const core::db::Pool& pool() const { return pool_; }

private:
    explicit Database(core::db::Pool pool) : pool_(std::move(pool)) {}
    core::db::Pool pool_;
};

}  // namespace nubo::world
