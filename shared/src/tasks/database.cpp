#include "shared/src/tasks/database.hpp"

namespace nubo::tasks {

Result<Database> Database::connect(std::string_view url) {
    auto pool = core::db::Pool::connect(url, core::db::read_max_connections());
    if (!pool) return std::unexpected(std::move(pool).error());
    return Database(std::move(*pool));
}

}  // namespace nubo::tasks
