#pragma once
// Ending runs: why a failed run failed (its cause and diagnosis), the one end event every run gets
// (run.completed, run.failed or run.timed_out), settling a completed run that lacked its report
// or verdict block, and clearing away empty failed turns.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/run_causes/diagnosis.hpp"
#include "shared/src/runs/nudges.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::runs {

// What the run failed with: its error (when it ended with one), its output (empty when none) and
// whether it ran out of time.
struct RunEndText {
    std::optional<std::string> error{};
    std::string output{};
    bool timed_out = false;
};

// Diagnoses the run from its duration, its steps and its last words, stores the cause and the
// diagnosis on it and gives the diagnosis. No such run is an error.
Result<run_causes::Diagnosis> record_run_end_in(core::db::Session& s, const Uuid& run_id, std::string_view kind,
                                                const RunEndText& end);

// Whether the run already has its end event.
Result<bool> run_end_announced_in(core::db::Session& s, const Uuid& run_id);
// Appends run.completed for a completed run that has no end event yet; whether it did. The run's
// row lock makes a second announcement wait for the first and find its event.
Result<bool> announce_completed_in(core::db::Session& s, const Uuid& run_id);
// Turns a completed run into a failed one with the error, cause and diagnosis, and appends a quiet
// run.failed unless the run already had its end event. Whether the run was completed.
Result<bool> fail_completed_run_in(core::db::Session& s, const Uuid& run_id, std::string_view error,
                                   const run_causes::Diagnosis& diagnosis, std::string_view kind);

// A completed run whose final message lacked its block (the verdict of a review, else the
// report): a reminder is queued, or other work of the session is already on its way, and the run
// is announced completed; or, with the reminders used up, the run is failed with its diagnosis.
// `output` is the run's output. The reminder and the announcement commit apart, so a failed
// announcement leaves the reminder queued.
core::Task<Result<NudgeOutcome>> settle_missing(const world::WorldStore& store, Uuid run_id, Uuid session_id,
                                                std::string output, bool verdict);

// Deletes the failed or timed-out turns of main sessions older than `hours` that did nothing (no
// cost, no tokens, no output) and are not their session's newest run; how many.
Result<std::uint64_t> tidy_failed_turns_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                           std::int32_t hours);

}  // namespace nubo::runs
