#pragma once
// Questions in quest rooms as people see and settle them: the list of a room's questions and its
// decision counts, settling a question (an answer row, or a card that passes it up to the person,
// with the room's events), parking it as a to-do, and finding a question among a person's agents'.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/quest_questions.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::clarifications {

inline constexpr std::size_t kRoomQuestionLimit = 200;

// The questions whose quest is `quest`, oldest first, at most 200, those of a part only when the
// viewer may see the part (every one without a viewer); with `waiting_only`, the open and passed
// up ones.
Result<std::vector<quests::QuestionView>> room_questions_as_in(core::db::Session& s, const Uuid& quest,
                                                               const std::optional<orgs::Viewer>& viewer,
                                                               bool waiting_only);
// The counts of the room's questions (of its parts too) that the viewer may see.
Result<quests::DecisionSummary> decision_summary_as_in(core::db::Session& s, const Uuid& room,
                                                       const std::optional<orgs::Viewer>& viewer);

// Tells the quest's views that its decisions changed; nothing for no quest.
Result<void> decisions_changed_in(core::db::Session& s, const std::optional<Uuid>& quest);

// A question among the questions of the person's agents.
struct OwnedQuestion {
    Uuid agent_id{};
    std::optional<Uuid> task_id{};
};
Result<std::optional<OwnedQuestion>> owner_question_in(core::db::Session& s, const Uuid& question, const Uuid& person);
// The quest of a question: none when there is no such question, an empty inner value when it
// names no quest.
Result<std::optional<std::optional<Uuid>>> question_quest_in(core::db::Session& s, const Uuid& question);

// What a committed settlement hands to the steps after its commit.
struct SettledApply {
    quests::Settle settle{};
    std::string body{};
    std::string answer{};
    std::string assumption{};
    std::string outcome_label{};
    std::int64_t wait_ms = 0;
    bool helper_waiting = false;
    std::optional<Uuid> asking_session{};
    bool changed = false;
};

// Settles the question in the caller's transaction; none, with nothing written, when there is no
// such question or its status does not admit the outcome.
Result<std::optional<SettledApply>> settle_question_in(core::db::Session& s, const Uuid& question,
                                                       const quests::Settle& settle);
// After the commit: the settled view, and a note to the asking session when it should hear of it.
Result<quests::Settled> finish_settle_in(core::db::Session& s, const Uuid& question, const SettledApply& apply);
// Both, each in its own transaction.
core::Task<Result<std::optional<quests::Settled>>> settle_question(const world::WorldStore& store, const Uuid& question,
                                                                   quests::Settle settle);

struct Parked {
    Uuid todo_id{};
    quests::Settled settled{};
};
// Makes the question of the person's agent a to-do of theirs and settles it as parked; none when
// it is not theirs or no longer waits.
core::Task<Result<std::optional<Parked>>> park_question(const world::WorldStore& store, const Uuid& question,
                                                        const Uuid& person, std::string name);

}  // namespace nubo::clarifications
