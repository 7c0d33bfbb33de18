#pragma once
// The schedule loop: fires the due schedules of agents on devices, then sleeps until the next one
// or the next timer is due, or until the schedule wake-up says schedules changed.
#include "api/src/background/relays.hpp"
#include "api/src/state_fwd.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"

#include <chrono>
#include <optional>

namespace nubo::background {

// How long to sleep after a pass: until the earlier of the two times (an hour on when both are
// none), 30 s when that time has passed or a read failed, kept within 250 ms and an hour.
std::chrono::milliseconds schedule_wait(bool read_failed, std::optional<Timestamp> schedule,
                                        std::optional<Timestamp> timer, Timestamp now);

// One pass and the wait after it; registers for the wake-up before the pass, so that a change
// made while the pass runs ends the wait at once.
core::Task<void> schedule_pass(api::StatePtr state, ScheduleWake wake);

// Spawns the loop, detached; it runs a pass at once.
void run_runner_schedules(const core::Executor& executor, api::StatePtr state, ScheduleWake wake);

}  // namespace nubo::background
