#pragma once
// The world worker's orderly stop: the first SIGTERM or SIGINT sets the stop flag, wakes whoever
// waits on the stop notice and fires the shutdown watch of the health service.
#include "agent/src/api/health.hpp"
#include "core/broadcast.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <memory>

namespace nubo::main {

inline constexpr std::string_view kLogTarget = "nubo_agent";

// Shared by the boot, the stop-signal task, the health service and the world runtime.
struct StopState {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<core::Notify> notice = std::make_shared<core::Notify>();
};

// Runs for the rest of the process: later signals are taken and ignored, so that a second
// SIGTERM cannot cut the drain short.
core::Task<void> watch_stop_signals(StopState stop, api::ShutdownWatch::Sender shutdown);

}  // namespace nubo::main
