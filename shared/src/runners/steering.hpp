#pragma once
// Queued follow-ups and direct messages steered into the running work of their session: which are
// waiting, which a runner has delivered, and whether a run may use apps.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/steers/pending_steer.hpp"

#include <cstddef>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::runners {

// A runner reports at most this many delivered steers at a time.
inline constexpr std::size_t kMaxSteered = 50;

// The first 50 ids, each once, in the order given.
std::vector<Uuid> steered_ids(const std::vector<Uuid>& delivered);

// Completes, in one statement, the queued follow-ups and direct runs among `ids` of the running
// run's session as delivered into it (steered_into set); never one waiting for a clarification's
// continuation. The ids it completed.
Result<std::vector<Uuid>> mark_steered_many_in(core::db::Session& s, const Uuid& running, const std::vector<Uuid>& ids);

// The session's queued follow-ups and direct runs, oldest first, as the runner delivers them.
Result<std::vector<steers::PendingSteer>> pending_steers_in(core::db::Session& s, const Uuid& session_id);

// Whether the run's quest lets it use apps; false for a run without a quest.
Result<bool> apps_allowed_for_run_in(core::db::Session& s, const Uuid& run_id);

// Marks what a runner delivered into the running run (steered_ids of `delivered`) and announces
// each marked follow-up with run.steered; an announcement that fails is let go.
core::Task<Result<void>> mark_steered(const world::WorldStore& store, Uuid running, Uuid agent,
                                      std::vector<Uuid> delivered);

}  // namespace nubo::runners
