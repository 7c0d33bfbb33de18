// Firing the schedules of agents that run on devices. A schedule is claimed by clearing its next
// run, so one that a failed pass claimed and never planned is repaired by the next pass.
#include "agent/src/world/runner_server/coordinator.hpp"
#include "agent/src/world/runner_server/helpers.hpp"

#include "shared/src/schedules/runner_schedules.hpp"
#include "shared/src/todos/due_timers.hpp"

namespace nubo::runner_server {

namespace {

using schedules::AgentSchedule;

Result<void> repair_in(core::db::Session& s, Timestamp now) {
    for (const auto& schedule : NUBO_TRY(schedules::runner_schedules_missing_next_run_in(s))) {
        auto next = next_fire(schedule, now);
        NUBO_TRY(schedules::set_schedule_next_run_in(s, schedule.id, next.at, !next.at && next.never));
    }
    return {};
}

Result<void> fire_tick_in(core::db::Session& s, const AgentSchedule& schedule) {
    if (NUBO_TRY(schedules::tick_pending_in(s, *schedule.agent_id, schedule.id))) return {};
    return schedules::fire_schedule_in(s, schedule);
}

// A one-shot fires once; a repeating one moves to its first time after the coming second.
Result<void> advance_in(core::db::Session& s, const AgentSchedule& schedule, Timestamp now) {
    if (!schedule.cron_expression) return schedules::set_schedule_next_run_in(s, schedule.id, std::nullopt, true);
    auto next = next_fire(schedule, now + std::chrono::seconds(1));
    return schedules::set_schedule_next_run_in(s, schedule.id, next.at, next.never);
}

}  // namespace

core::Task<Result<void>> RunnerCoordinator::tick_schedules() const {
    auto timers = co_await todos::fire_due_timers(store_);
    if (!timers) co_return std::unexpected(timers.error());
    auto repaired = co_await store_.transact(repair_in, core::now());
    if (!repaired) co_return repaired;
    auto dropped = co_await store_.transact(schedules::drop_expired_schedules_in);
    if (!dropped) co_return dropped;
    auto due = co_await store_.transact(schedules::claim_due_runner_schedules_in);
    if (!due) co_return std::unexpected(due.error());
    for (const auto& schedule : *due) {
        Result<void> fired{};
        if (schedule.kind == "action") {
            auto run = co_await store_.transact(schedules::fire_action_schedule_in, schedule);
            if (!run) fired = std::unexpected(run.error());
        } else {
            fired = co_await store_.transact(fire_tick_in, schedule);
        }
        if (!fired) co_return fired;
        auto advanced = co_await store_.transact(advance_in, schedule, core::now());
        if (!advanced) co_return advanced;
    }
    co_return Result<void>{};
}

}  // namespace nubo::runner_server
