#pragma once
// Start-up's background build of the search indexes.
#include "core/db/pool.hpp"
#include "core/runtime.hpp"

namespace nubo::startup {

// Spawns the one-time search-index build on the executor and returns at once; a failure of the
// whole build is only logged. Call it only when search_index::enabled().
void spawn_search_indexes(core::Executor executor, core::db::Pool pool);

}  // namespace nubo::startup
