#pragma once
// An independent review that a person asks of a quest session: a review session of the same agent
// on the same quest folder, with one queued review run and the reviewer's fixed instructions.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/reviewer_choice.hpp"
#include "shared/src/runs/runs.hpp"

#include <optional>
#include <string>
#include <utility>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// A back-end and a model.
using Reviewer = std::pair<std::string, std::string>;

struct ReviewAsk {
    Uuid session_id{};
    Uuid agent_id{};                              // the session's agent, as read before the lock
    std::optional<quests::ReviewerChoice> typed{};  // a back-end and model the person gave
    std::optional<Reviewer> reviewer_agent{};     // the named reviewer agent's back-end and model
    std::optional<std::string> reviewer_name{};   // that agent's name
    std::optional<Reviewer> suggested{};          // a pick for when nothing is set
    std::optional<std::string> focus{};
};

// The review's instructions, with the focus line when a focus was given (as sent).
std::string review_prompt(const std::optional<std::string>& focus);

// Locks the session, refuses (with the sentence for the person) anything but a task session with
// a quest and a saved folder, and queues the review run in a new review session.
Result<SessionRun> request_review_in(core::db::Session& s, const ReviewAsk& ask);

}  // namespace nubo::runs
