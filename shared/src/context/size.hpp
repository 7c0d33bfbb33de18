#pragma once
// How big a session's back-end conversation is, and whether the main session is due for a
// compaction now.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>

namespace nubo::core::db {
class Session;
}
namespace nubo::runs {
struct AgentSession;
}

namespace nubo::context {

// The size the back-end last reported; without one, an estimate from the bytes of the runs since
// the conversation's last boundary (a "/compact" run, a run that started a fresh or compacted
// conversation), leaving out `leave_out`, the "/compact" runs and runs that a fresh session
// continued.
Result<std::int64_t> session_context_tokens_in(core::db::Session& s, const runs::AgentSession& session,
                                               const std::optional<Uuid>& leave_out);
// What a quest's fork of the session would inherit: the same measure.
inline Result<std::int64_t> inherited_context_tokens_in(core::db::Session& s, const runs::AgentSession& session,
                                                        const std::optional<Uuid>& leave_out) {
    return session_context_tokens_in(s, session, leave_out);
}

// The floor that a compaction which could not get under its limit leaves, one per kind of limit.
enum class FloorColumn { compact_floor, auto_compact_floor };

// The floor stored for the session; none without one or without the session.
Result<std::optional<std::int64_t>> compact_floor_in(core::db::Session& s, const Uuid& session, FloorColumn floor);

// Whether the session should be compacted now, after `completed` ended at `tokens` against
// `limit`. Right after a "/compact" turn it records the floor (or clears it) and is never due.
Result<bool> compaction_due_in(core::db::Session& s, const Uuid& session, const Uuid& completed, FloorColumn floor,
                               std::int64_t tokens, std::int64_t limit);

// The newest completed turn of the session was "/compact", `leave_out` apart.
Result<bool> last_turn_compacted_in(core::db::Session& s, const Uuid& session, const std::optional<Uuid>& leave_out);

}  // namespace nubo::context
