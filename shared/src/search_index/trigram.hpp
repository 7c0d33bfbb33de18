#pragma once
// The optional trigram indexes that make world search's ILIKE matching of long texts fast. They
// are built in the background at each start of nubo-api, without blocking writes; search works
// without them, only slower.
#include "core/db/pool.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::search_index {

// False only when WORLD_SEARCH_INDEX is exactly "off".
bool enabled();
// The trigram GIN operator class qualified by its schema, or nothing when pg_trgm has none.
Result<std::optional<std::string>> trigram_ops(core::db::Session& conn);
// Makes sure pg_trgm and each index exist and are valid, building what is missing; returns how many
// it built. Runs outside any transaction: concurrent builds cannot run inside one.
Result<std::uint64_t> build(core::db::Conn& conn);
// build on one pooled connection with the statement time-out lifted for it alone.
core::Task<Result<std::uint64_t>> ensure(const core::db::Pool& pool);

}  // namespace nubo::search_index
