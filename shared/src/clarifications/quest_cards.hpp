#pragma once
// A quest's clarification card: posted when the task session asks instead of reporting, which
// makes the quest wait, and answered by the owner, which queues the run that goes on with the
// answers.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/quests/ask_cards.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::clarifications {

struct ClarificationPost {
    quests::Asker asker{};
    std::string title{};  // filled by post_clarification
    std::string question{};
    std::vector<std::string> choices{};
    bool back_to_planning = false;  // the answer returns the session to planning, not to work
    bool always_plan = false;       // the always-show-a-plan mode applies to the run
};

enum class CardPosting { posted, not_posted, session_gone };
// The card in the agent's main conversation with "message.created" and "attention.requested";
// the session turns clarifying. Nothing is posted when the quest no longer fits, an answer is
// already on its way or open, the run was overtaken, or its card is there.
Result<CardPosting> post_clarification_in(core::db::Session& s, const ClarificationPost& post,
                                          const std::optional<Uuid>& main_session);
// The card, then the agent's "Waiting for answers" presence (whose failure is ignored). False
// only when the task session is missing or archived.
core::Task<Result<bool>> post_clarification(const world::WorldStore& store, ClarificationPost post);

struct ClarificationAnswer {
    Uuid agent{};
    Uuid card{};
    std::string by{};  // the answering person's display name
    std::string text{};
    Uuid user{};
    std::optional<Uuid> reply_to{};
    nlohmann::json meta = nlohmann::json::object();     // the answer row's meta, with "answers"
    nlohmann::json payload = nlohmann::json::object();  // its "message.created" payload; attachments
};

struct AnswerOutcome {
    struct Answered {
        Uuid session{};
        Uuid run{};
        messages::AgentMessage answer{};
    };
    struct NotQuestClarification {};
    struct NoLongerWaiting {};
    std::variant<NotQuestClarification, NoLongerWaiting, Answered> value{};
};

// The owner's answer to a quest's clarification card: the card answered, the quest's other
// clarifications settled, the session out of clarifying and a follow-up run queued with the
// original request, the questions and the answers; then the agent shows it goes on.
core::Task<Result<AnswerOutcome>> answer_clarification(const world::WorldStore& store, ClarificationAnswer answer);

}  // namespace nubo::clarifications
