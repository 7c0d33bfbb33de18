#pragma once
// What a failed run of a quest means for the quest: failing it with its task session, or
// finding that newer work or the quest's own end has overtaken the failure.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// Whether the failure no longer matters to the quest: it is cancelled or back to todo, newer work
// of the quest was created after the run, or it is done by a merge or a finished report since the
// run began. A quest that does not exist gives false.
Result<bool> task_failure_is_stale_in(core::db::Session& s, const Uuid& quest, const Uuid& run);

struct QuestFailed {
    bool failed = false;
    std::vector<Uuid> agents_to_recheck{};  // for clear_clarification_waiting after the commit
};

// Fails the quest, its open task session and the session's queued follow-ups with the error,
// under the locks of the quest and then the session; nothing when the quest is settled or todo,
// newer work overtook the run, or the session is no longer the quest's task session.
Result<QuestFailed> fail_task_session_in(core::db::Session& s, const Uuid& quest, const Uuid& session,
                                         const Uuid& run, std::string_view error);

// Fails the session's queued follow-ups with the error.
Result<void> fail_queued_followups_in(core::db::Session& s, const Uuid& session, std::string_view error);

}  // namespace nubo::quests
