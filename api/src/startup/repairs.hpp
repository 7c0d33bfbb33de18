#pragma once
// Start-up's one-time repairs of stored data, in their order, each with its log records.
#include "core/runtime.hpp"

namespace nubo::world {
class WorldStore;
}

namespace nubo::startup {

// The key rotation (when a current and an earlier secrets key are set), the feed-secret repair
// (when a current key is set) and the full-disk repair. A repair's failure is logged and the next
// one still runs; nothing here ends start-up.
core::Task<void> run_repairs(const world::WorldStore& store);

}  // namespace nubo::startup
