#pragma once
// What follows a quest's close and reopening, inside the caller's transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// What closing a quest did and left for the caller to do after its commit.
struct TaskCleanup {
    std::vector<Uuid> runs_to_stop{};       // running runs of the quest, oldest first
    std::vector<Uuid> agents_to_recheck{};  // for clear_clarification_waiting
    std::uint64_t cancelled_runs = 0;
    std::uint64_t archived_sessions = 0;
};

// Stops the work around a closed quest, in the caller's transaction (which holds the quest's row
// lock): its queued runs cancelled with the note, its task and review sessions archived, what its
// end makes moot settled, its open milestones skipped and its waiting assignment notices put
// away. The quest row itself and its event are the caller's.
Result<TaskCleanup> clean_up_task_in(core::db::Session& s, std::string_view note, const Uuid& quest);

// Brings a failed quest back to in_progress and clears its error; a quest in any other status
// stays as it is. True when the quest was reopened. Without a quest it runs no statement.
Result<bool> reopen_quest_in(core::db::Session& s, const std::optional<Uuid>& quest);

// Puts away the inbox continuations that waited on a clarification of the quest (of one agent when
// given), recording `error` on them; one agent id per item retired.
Result<std::vector<Uuid>> retire_task_continuations_in(core::db::Session& s, const Uuid& quest,
                                                       const std::optional<Uuid>& agent, std::string_view error);

// The note a failed quest's open cards are answered with.
inline constexpr std::string_view kQuestFailedNote = "Quest failed";

// What a quest's end makes moot: its open clarification cards are answered with the note and its
// waiting continuations retired, and the same for every parent quest that the database closed
// in this transaction ("All quest parts finished"). With an agent, only that agent's and only
// for the quest itself. The agents whose waiting may have ended, sorted, each once; the caller
// hands them to clear_clarification_waiting after its commit.
Result<std::vector<Uuid>> settle_task_closure_in(core::db::Session& s, const Uuid& quest, std::string_view note,
                                                 const std::optional<Uuid>& agent = std::nullopt);

}  // namespace nubo::quests
