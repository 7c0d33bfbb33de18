#pragma once
// The texts of picking a quest back up in its own session, of why it cannot be picked up now, and
// of how it was closed.
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nubo::quests {

// A quest's newest queued or running task, follow-up, review or publish run.
struct ActiveRun {
    Uuid session_id{};
    std::string kind{};
    std::string status{};
    bool operator==(const ActiveRun&) const = default;
};

// The outcome of resuming a quest in its session.
struct TaskResume {
    struct NoSession {
        bool operator==(const NoSession&) const = default;
    };
    struct Parked {
        bool operator==(const Parked&) const = default;
    };
    struct AwaitingPlan {
        Uuid session_id{};
        bool operator==(const AwaitingPlan&) const = default;
    };
    struct Clarifying {
        bool operator==(const Clarifying&) const = default;
    };
    struct Resumed {
        Uuid session_id{};
        Uuid run_id{};
        bool operator==(const Resumed&) const = default;
    };
    std::variant<NoSession, Parked, ActiveRun, AwaitingPlan, Clarifying, Resumed> state{};

    // Why nothing was queued, for the cases that block a resume; none for the others.
    std::optional<std::string> problem() const;
    bool operator==(const TaskResume&) const = default;
};

// The prompt of the run that picks the quest back up, with the asker's note when it is not blank.
std::string resume_prompt(std::string_view from, const std::optional<std::string>& note);

// "Quest {verb} by {by}", and ": {reason}" when a reason is given, even an empty one.
std::string closing_note(std::string_view verb, std::string_view by, const std::optional<std::string>& reason);

}  // namespace nubo::quests
