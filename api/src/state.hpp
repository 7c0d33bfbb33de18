#pragma once
// The server's shared state: built once at start-up and handed to every handler, layer and
// background task. Nothing in it is replaced while the process lives; what changes at run time
// lives behind its shared fields.
#include "api/src/config.hpp"
#include "core/broadcast.hpp"
#include "core/db/pool.hpp"
#include "shared/src/tasks/database.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/world/store.hpp"

#include <memory>

namespace nubo::api {

using EventWakes = core::Broadcast<events::EventWake>;
using LiveSignals = core::Broadcast<std::shared_ptr<const events::WorldEvent>>;

inline constexpr std::size_t kEventWakeSlots = 256;
inline constexpr std::size_t kLiveSignalSlots = 1024;

struct AppState {
    tasks::Database db;
    // Shared rather than copied per clone: every handler sees the configuration loaded at start.
    std::shared_ptr<const config::ApiConfig> config;
    world::WorldStore store;
    core::db::Pool pool;
    EventWakes::Sender events;
    LiveSignals::Sender signals;
};

}  // namespace nubo::api
