#pragma once
// Keeping a quest's prework going after one of its runs completed: the best-of prework is
// reminded once and then failed, and a single prework phase ends with the run that owns it.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::quests {

// Fails the in-progress quest whose best-of prework did not settle how its attempts proceed:
// closes what its end makes moot, archives the prework session ("best_of_prework": "failed", the
// reason as its summary) and appends "task.finished". A quest no longer in progress is left
// alone. The agents whose waiting may have ended, for clear_clarification_waiting after commit.
Result<std::vector<Uuid>> settle_best_of_prework_failure_in(core::db::Session& s, std::string_view reason,
                                                            const Uuid& agent, const Uuid& quest, const Uuid& session);

// After `run` completed in the best-of prework session: unless a newer run carries the prework
// on, the first miss queues one reminder run and the next one fails the quest. True when this
// call did either.
core::Task<Result<bool>> require_best_of_prework(const world::WorldStore& store, Uuid agent, Uuid quest, Uuid session,
                                                 Uuid run);

// Ends the session's single prework phase when `run` owns it; false otherwise.
Result<bool> finish_owned_prework_in(core::db::Session& s, const Uuid& session, const Uuid& run);

}  // namespace nubo::quests
