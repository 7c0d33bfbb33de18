#pragma once
// Carrying failed work once into a fresh back-end conversation: after a run ran out of context,
// and after the back-end lost the conversation it was asked to continue.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/context_budget/run_context.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::context_budget {

// A session whose back-end conversation was lost, and what a fresh start begins from.
struct Lost {
    runs::AgentSession session{};
    std::vector<runs::ForkMemory> fork_memories{};  // a main session's queued forks, per back-end
    std::optional<std::string> lost_id{};           // none unless confirmed
    std::optional<std::string> memory{};            // a main session's next turn starts from it
};

// Clears the lost conversation from its session while the session still holds it, and turns a
// main session's queued forks into fresh starts; whether it cleared it.
Result<bool> forget_lost_in(core::db::Session& s, const Lost& lost);

// A change made, and the agent whose context is announced once it has committed.
struct Restarted {
    std::optional<Uuid> run{};  // the run that now carries the work on
    std::optional<Uuid> announce{};
};

// Queues a copy of the failed run in a fresh conversation of its session, once: none when the
// kind cannot go on that way, it already did, the text would not fit, or its quest or session is
// closed. The compaction it may ask for and run.retrying go in the same transaction.
Result<Restarted> restart_failed_run_in(core::db::Session& s, const RunFacts& run, const std::optional<Lost>& lost);
core::Task<Result<std::optional<Uuid>>> restart_failed_run(const world::WorldStore& store, RunFacts run,
                                                           std::optional<Lost> lost);

// The restart of a run that failed because its context was full; none when it did not overflow.
Result<Restarted> recover_overflow_in(core::db::Session& s, const Uuid& run, bool overflowed);
core::Task<Result<std::optional<Uuid>>> recover_overflow(const world::WorldStore& store, Uuid run, bool overflowed);

// What starting over after a lost conversation did.
struct StartedOver {
    enum class Outcome { nothing, reset, restarted };
    Outcome outcome = Outcome::nothing;
    std::optional<Uuid> run{};  // the restarted run
    std::optional<Uuid> announce{};
};

// A failed run whose back-end could not find its conversation: a turn clears the conversation so
// the next turn starts fresh from the agent's notes; other kinds are restarted fresh.
Result<StartedOver> start_over_lost_session_in(core::db::Session& s, const Uuid& run);
core::Task<Result<StartedOver>> start_over_lost_session(const world::WorldStore& store, Uuid run);

}  // namespace nubo::context_budget
