#pragma once
// The job of a scheduled pull-request action: the action itself, the facts the device checks before
// acting and, when the trigger no longer holds, why.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/pr_actions/pr_actions.hpp"

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// For the action run: refuses when its schedule, the action, its quest, the agent or the quest is
// gone, and with the reader's error for an action that does not read.
Result<pr_actions::ActionJob> pr_action_job_in(core::db::Session& s, const Uuid& run);

}  // namespace nubo::quests
