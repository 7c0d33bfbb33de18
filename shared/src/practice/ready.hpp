#pragma once
// Handing a practice attempt to its coach agent: one "practice.ready" event with everything the
// coach needs to check the attempt, queued in the coach's inbox.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/practice/attempt.hpp"

namespace nubo::core::db {
class Session;
}
namespace nubo::reports {
struct Report;
}

namespace nubo::practice {

struct Strokes;

// Earlier attempts listed for the coach, newest first.
inline constexpr std::int64_t kHistoryAttempts = 5;
// The author's name when the person has none.
inline constexpr std::string_view kUnnamedAuthor = "Your person";

// Reads the attempt (a missing one is the row-not-found error), its last earlier attempts, its
// picture and its author, and appends the event for `coach_agent_id`. Every call appends a new
// event and inbox item.
Result<Attempt> emit_ready_in(core::db::Session& s, const reports::Report& report, const Strokes& strokes,
                              const Uuid& attempt_id, const Uuid& coach_agent_id);

}  // namespace nubo::practice
