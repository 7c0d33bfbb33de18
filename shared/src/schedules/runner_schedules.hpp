#pragma once
// The schedules of agents that run on a device: the ones nubo-api fires. A schedule counts while
// it is enabled and its agent sits on a device of the agent's owner that is neither paused nor
// revoked, whose owner may write to the world.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/schedules/schedules.hpp"

#include <optional>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::schedules {

// Runner schedules with no next run planned.
Result<std::vector<AgentSchedule>> runner_schedules_missing_next_run_in(core::db::Session& s);
// Deletes every schedule whose end has come.
Result<void> drop_expired_schedules_in(core::db::Session& s);
// Claims the due runner schedules (skipping rows another pass holds) by clearing their next run.
Result<std::vector<AgentSchedule>> claim_due_runner_schedules_in(core::db::Session& s);
// The earliest planned run of a runner schedule.
Result<std::optional<Timestamp>> next_runner_schedule_at_in(core::db::Session& s);
// Plans the next run (none clears it), disabling the schedule when asked.
Result<void> set_schedule_next_run_in(core::db::Session& s, const Uuid& id, const std::optional<Timestamp>& at,
                                      bool disable);

// Whether the agent still has an open tick of this schedule.
Result<bool> tick_pending_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule);
// The schedule's tick event with its inbox item for the agent.
Result<void> fire_schedule_in(core::db::Session& s, const AgentSchedule& schedule);
// An action schedule's session and queued action run, tied to the schedule; none when it fired or
// settled already.
Result<std::optional<Uuid>> fire_action_schedule_in(core::db::Session& s, const AgentSchedule& schedule);

}  // namespace nubo::schedules
