#pragma once
// The pass that the schedule loops run: due to-do reminders are sent, due timers go off.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "shared/src/items/world_item.hpp"

#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::todos {

// Nudges up to 100 open to-dos whose reminder time has come (oldest first, skipping rows another
// pass holds): counted, planned again when they repeat, each with its todo.nudge.
Result<void> nudge_due_todos_in(core::db::Session& s);

// The nudges in one transaction, then every due timer marked done and announced with timer.done,
// each in its own transaction (waking its agent when it said what to do then). The fired timers.
core::Task<Result<std::vector<items::WorldItem>>> fire_due_timers(const world::WorldStore& store);

}  // namespace nubo::todos
