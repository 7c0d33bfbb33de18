#pragma once
// Reminding an agent of the block its work must end with: a quest's task session ends with its
// report block, a review with its verdict block. A run that ended without it gets a short
// reminder run in the same session, a fixed number of times.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// "report" in a task session (two reminders), "verdict" in a review session (one).
enum class Nudge { report, verdict };

struct NudgeOutcome {
    enum class Kind {
        nudged,     // a reminder run was queued
        busy,       // other work of the session is still under way
        exhausted,  // the session is gone or has another role, or the reminders are used up
    };
    Kind kind = Kind::exhausted;
    std::optional<Uuid> run_id{};  // the reminder, when nudged
};

// Under the session's row lock: queues the reminder (the caller's prompt in place of the standard
// one, when given) unless another run of the block's kinds is queued or running, or, for a run of
// a prework phase, the run no longer holds that phase. A verdict reminder makes the review
// session active again. Writes nothing unless it nudges.
Result<NudgeOutcome> nudge_missing_with_in(core::db::Session& s, const Uuid& session_id, Nudge nudge,
                                           const std::optional<std::string>& prompt, bool prework,
                                           const Uuid& ended_run);

}  // namespace nubo::runs
