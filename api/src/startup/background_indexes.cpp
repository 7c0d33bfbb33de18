#include "api/src/startup/background_indexes.hpp"

#include "core/log/log.hpp"
#include "shared/src/search_index/trigram.hpp"

namespace nubo::startup {

namespace {

constexpr const char* kTarget = "nubo_api";

core::Task<void> build_search_indexes(core::db::Pool pool) {
    auto built = co_await search_index::ensure(pool);
    if (!built) core::log::warn(kTarget, "Search indexes were not checked", {{"error", built.error().what()}});
}

}  // namespace

void spawn_search_indexes(core::Executor executor, core::db::Pool pool) {
    core::spawn(executor, build_search_indexes(std::move(pool)), "search indexes");
}

}  // namespace nubo::startup
