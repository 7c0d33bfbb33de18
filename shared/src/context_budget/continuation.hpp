#pragma once
// The one prompt with which a fresh back-end conversation carries on a session's work: after a
// context checkpoint, after the last run ran out of context, or after the old conversation was
// lost. It only reads; the caller decides what to do with the text.
#include "core/error.hpp"
#include "shared/src/context_budget/run_context.hpp"

#include <cstdint>
#include <string>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::runs {
struct AgentSession;
}

namespace nubo::context_budget {

struct ContinuationReason {
    enum class Kind { checkpoint, recovery, lost_conversation };
    Kind kind = Kind::recovery;
    std::int64_t tokens = 0;  // a checkpoint's size and limit
    std::int64_t limit = 0;
};

Result<std::string> continuation_in(core::db::Session& s, const ContinuationReason& reason,
                                    const agents::WorldAgent& agent, const runs::AgentSession& session,
                                    const RunFacts& run);

}  // namespace nubo::context_budget
