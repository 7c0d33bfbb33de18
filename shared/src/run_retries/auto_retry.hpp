#pragma once
// Retrying quest work by itself when it failed for reasons outside the agent's work: the back-end
// never started, the device, the network or the provider failed, or the app was updated.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/run_causes/diagnosis.hpp"

#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::run_retries {

inline constexpr std::string_view kUpdateResumePrompt =
    "[resumed after a Nubo update]\nNubo restarted for an update while you were working and resumed this same "
    "session for you. Do not start over and do not redo finished steps. Check where you stopped (the last command "
    "may not have finished), carry on, and end your final message with the full report block exactly as the task "
    "prompt describes.";
inline constexpr std::string_view kInterruptionResumePrompt =
    "[resumed after an interruption]\nYour last run was cut off by a problem outside your work, and the Nubo "
    "resumed this same session for you. Do not start over and do not redo finished steps. Check where you stopped, "
    "carry on, and end your final message with the full report block exactly as the task prompt describes.";

// The transient retry alone, with run.retrying in the same transaction: the copy's id, or none
// when the run, its quest or its session does not allow one (a quest retries each cause once,
// updates apart).
Result<std::optional<Uuid>> transient_retry_in(core::db::Session& s, const Uuid& run,
                                               const run_causes::Diagnosis& diagnosis);

// The whole decision: an overflow or a lost conversation goes to the fresh restart, a transient
// failure of quest work to the retry above; anything else gives none.
core::Task<Result<std::optional<Uuid>>> auto_retry(const world::WorldStore& store, Uuid run,
                                                   run_causes::Diagnosis diagnosis);

}  // namespace nubo::run_retries
