#pragma once
// The runner-lease janitor: one task whose ticks start 15 s after the previous one ended. Every
// tick it settles stored completions, ends stale leases and applies pending device moves; once a
// minute and once an hour it runs slower passes. No pass ends it.
#include "api/src/state_fwd.hpp"
#include "core/runtime.hpp"

#include <chrono>

namespace nubo::background {

// When the per-minute and hourly passes are due. The hourly ones run in the first tick; the
// per-minute ones once 60 s have passed since start, then 60 s after the last block began.
class JanitorGates {
public:
    using Clock = std::chrono::steady_clock;
    explicit JanitorGates(Clock::time_point start);

    struct Due {
        bool minute = false;
        bool hour = false;
    };
    // For a tick beginning at `now`; a due gate is reset to `now`.
    Due tick(Clock::time_point now);

private:
    Clock::time_point minute_;
    Clock::time_point hour_;
};

// One tick of every due pass; the janitor's own loop calls it.
core::Task<void> janitor_tick(api::StatePtr state, JanitorGates::Due due);

// Spawns the janitor, detached.
void sweep_runner_leases(const core::Executor& executor, api::StatePtr state);

}  // namespace nubo::background
