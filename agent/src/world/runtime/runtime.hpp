#pragma once
// The world worker's runtime: it names the worker process, serves until the stop flag is set,
// then drains.
#include "agent/src/config/config.hpp"
#include "core/broadcast.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "shared/src/world/database.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace nubo::world {

inline constexpr std::string_view kLogTarget = "nubo_agent::world";

// The host name, the process id and 8 hex digits of a new random UUID, joined by "-".
std::string worker_id();

// Returns after an orderly drain, once the stop flag is set (the notice wakes it).
core::Task<Result<>> run(config::Config config, Database db, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<core::Notify> notice);

}  // namespace nubo::world
