#include "shared/src/world/database.hpp"

namespace nubo::world {

namespace {

// Both the wait for a free connection and the first connect are bounded by this.
constexpr std::chrono::seconds kConnectWait{30};

}  // namespace

Result<Database> Database::connect(std::string_view url) {
    core::db::PoolOptions options;
    options.max_connections = core::db::read_max_connections();
    options.acquire_timeout = kConnectWait;
    options.connect_timeout = kConnectWait;
    return Database(NUBO_TRY(core::db::Pool::connect(url, options)));
}

}  // namespace nubo::world
