#pragma once
// The three relays that turn the database's notifications into in-process wake-ups: new events
// for the live streams, live-only signals, and work for devices and the schedule loops. Each holds
// a listening connection of its own, reconnects 2 s after any failure, and never returns.
#include "api/src/state.hpp"
#include "core/broadcast.hpp"
#include "core/runtime.hpp"

#include <memory>
#include <string>

namespace nubo::background {

// The schedule wake-up: signalled on every schedules_changed notification and after every listen
// of the runner relay; it reaches only the tasks waiting, or registered to wait, at that moment.
using ScheduleWake = std::shared_ptr<core::Notify>;

core::Task<void> relay_world_events(std::string database_url, api::EventWakes::Sender events);
core::Task<void> relay_signals(std::string database_url, api::LiveSignals::Sender signals);
core::Task<void> relay_runner_events(std::string database_url, api::StatePtr state, ScheduleWake schedules);

}  // namespace nubo::background
