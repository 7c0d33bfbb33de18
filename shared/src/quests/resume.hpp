#pragma once
// The texts of picking a quest back up in its own session, of why it cannot be picked up now, and
// of how it was closed.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nubo::core::db {
class Session;
}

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

// What deciding a resume needs to know of a quest and the agent whose session would go on.
struct ResumeFacts {
    std::string status{};
    std::optional<ActiveRun> active{};
    std::optional<Uuid> session{};  // the newest usable task session of the agent
    std::optional<std::string> plan_state{};
    bool answer_saved = false;
    bool clarifying = false;
    bool plan_gate = false;  // plan first, or the session is a best-of prework
    bool has_parts = false;
    bool crew = false;
};

// With `lock`, the quest row and the session row stay locked for the caller's transaction; with
// `ignore_saved`, a saved answer is not looked for (the caller delivers it).
Result<ResumeFacts> load_resume_facts_in(core::db::Session& s, const Uuid& quest, const Uuid& agent, bool lock,
                                         bool ignore_saved);

// Whether and how a quest can be picked up again.
struct ResumePlan {
    struct Refused {
        std::string text{};
        bool operator==(const Refused&) const = default;
    };
    struct AwaitingPlan {
        Uuid session_id{};
        bool operator==(const AwaitingPlan&) const = default;
    };
    struct Clarifying {
        bool operator==(const Clarifying&) const = default;
    };
    struct Resume {
        Uuid session_id{};
        bool reset_plan = false;  // the plan state no longer applies: the caller approves it
        bool operator==(const Resume&) const = default;
    };
    struct Fresh {
        bool operator==(const Fresh&) const = default;
    };
    std::variant<Fresh, Refused, ActiveRun, AwaitingPlan, Clarifying, Resume> value{};

    // Why it cannot be picked up; none for Resume and Fresh.
    std::optional<std::string> problem() const;
    bool operator==(const ResumePlan&) const = default;
};
ResumePlan decide_resume(const ResumeFacts& facts);

// The prompt of the run that picks the quest back up, with the asker's note when it is not blank.
std::string resume_prompt(std::string_view from, const std::optional<std::string>& note);

// "Quest {verb} by {by}", and ": {reason}" when a reason is given, even an empty one.
std::string closing_note(std::string_view verb, std::string_view by, const std::optional<std::string>& reason);

}  // namespace nubo::quests
