#pragma once
// The task database: the handle over the shared connection pool on which quest rows and their
// milestones are read and written.
#include "core/db/pool.hpp"
#include "core/error.hpp"

#include <string_view>

namespace nubo::tasks {

class Database {
public:
    // Opens the pool, sized by DATABASE_MAX_CONNECTIONS, with a first connection.
    static Result<Database> connect(std::string_view url);
    explicit Database(core::db::Pool pool) : pool_(std::move(pool)) {}

    const core::db::Pool& pool() const { return pool_; }

private:
    core::db::Pool pool_;
};

}  // namespace nubo::tasks
