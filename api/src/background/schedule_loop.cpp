#include "api/src/background/schedule_loop.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/state.hpp"
#include "core/log/log.hpp"
#include "shared/src/items/item_store.hpp"
#include "shared/src/schedules/runner_schedules.hpp"

#include <algorithm>

namespace nubo::background {

namespace {

using std::chrono::milliseconds;
constexpr const char* kTarget = "nubo_api";
constexpr milliseconds kFallback{30'000};
constexpr milliseconds kShortest{250};
constexpr milliseconds kLongest{3'600'000};

core::Task<void> schedule_loop(api::StatePtr state, ScheduleWake wake) {
    for (;;) co_await schedule_pass(state, wake);
}

}  // namespace

milliseconds schedule_wait(bool read_failed, std::optional<Timestamp> schedule, std::optional<Timestamp> timer,
                           Timestamp now) {
    if (read_failed) return kFallback;
    std::optional<Timestamp> next = schedule;
    if (timer && (!next || *timer < *next)) next = timer;
    const auto at = next.value_or(now + kLongest);
    auto wait = std::chrono::duration_cast<milliseconds>(at - now);
    if (wait < milliseconds::zero()) wait = kFallback;
    return std::clamp(wait, kShortest, kLongest);
}

core::Task<void> schedule_pass(api::StatePtr state, ScheduleWake wake) {
    auto interest = wake->interest(co_await core::asio::this_coro::executor);
    {
        const runner_server::RunnerCoordinator coordinator(state->store);
        auto ticked = co_await coordinator.tick_schedules();
        if (!ticked) core::log::error(kTarget, "runner schedule pass failed", {{"error", ticked.error().what()}});
    }
    auto schedule = co_await state->store.transact(schedules::next_runner_schedule_at_in);
    auto timer = co_await state->store.transact(items::next_timer_at_in);
    const bool failed = !schedule || !timer;
    if (failed)
        core::log::error(kTarget, "could not read next runner schedule time",
                         {{"error", (!schedule ? schedule.error() : timer.error()).what()}});
    auto wait = schedule_wait(failed, failed ? std::nullopt : *schedule, failed ? std::nullopt : *timer, core::now());
    co_await interest->wait_for(wait);
}

void run_runner_schedules(const core::Executor& executor, api::StatePtr state, ScheduleWake wake) {
    core::spawn(executor, schedule_loop(std::move(state), std::move(wake)), "runner schedule loop");
}

}  // namespace nubo::background
