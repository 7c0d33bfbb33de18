#pragma once
// Changing a quest's status and who holds it, with everything such a change implies: the former
// agent released, a closed quest's work cleaned up, waiting continuations and open
// clarifications settled, and one "task.updated".
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nubo::world {
class WorldStore;
}

namespace nubo::quests {

// Who holds the quest after the edit.
struct KeepAssignee {};
struct ClearAssignee {};
struct AssignAgent {
    Uuid id{};
};
struct AssignPerson {
    Uuid id{};
};
using AssigneeChange = std::variant<KeepAssignee, ClearAssignee, AssignAgent, AssignPerson>;

struct QuestEdit {
    Uuid quest{};
    Uuid acting_user{};
    std::string by{};                     // the actor's display name
    std::optional<std::string> status{};  // none: keep (reopened to todo when given to a new agent)
    AssigneeChange assignee{KeepAssignee{}};
};

struct QuestEdited {
    std::string status{};
    std::vector<Uuid> runs_to_stop{};  // the caller asks their runners to stop them; sorted, each once
};

// The edit in one transaction ("task not found" without the quest); afterwards the agents whose waiting may have ended are rechecked
// (a failure there does not undo the edit).
core::Task<Result<QuestEdited>> edit_quest(const world::WorldStore& store, QuestEdit edit);

// Cancels an open quest in one transaction: its work cleaned up with the closing note and one
// "task.cancelled". A done or cancelled quest keeps its status, but is cleaned up and announced
// all the same; the answer carries the status it has afterwards. "task not found" without the
// quest.
core::Task<Result<QuestEdited>> cancel_task(const world::WorldStore& store, Uuid quest, Uuid acting_user,
                                            std::string by);

}  // namespace nubo::quests
