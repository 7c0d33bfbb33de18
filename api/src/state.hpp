#pragma once
// The server's shared state: built once at start-up and shared as a StatePtr by every route,
// layer and background task. Nothing in it is replaced while the process lives. When the last
// pointer goes, the channels' senders go with it and their receivers see them closed.
#include "api/src/startup/config.hpp"
#include "api/src/wakes/runner_wakes.hpp"
#include "api/src/state_fwd.hpp"
#include "core/broadcast.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/world/store.hpp"

#include <cstddef>
#include <memory>

namespace nubo::api {

using EventWakes = core::Broadcast<events::EventWake>;
using LiveSignals = core::Broadcast<std::shared_ptr<const events::WorldEvent>>;

inline constexpr std::size_t kEventWakeSlots = 256;
inline constexpr std::size_t kLiveSignalSlots = 1024;

struct AppState {
    startup::config::ApiConfig config;
    // The one database handle: store operations run on its pool.
    world::WorldStore store;
    EventWakes::Sender events;
    LiveSignals::Sender signals;
    // Tells devices' open wake streams that there may be work.
    wakes::RunnerWakes runner_wakes{};
};

}  // namespace nubo::api
