#pragma once
// A person's answer to a clarification card of the agent's main chat: checked under the locks of
// the quest and the card that it answers, and stored with its announcement, the item that carries
// it on to the agent or to the quest, the settling of the quest's other cards and the adoption of
// saved answers into a queued run, all in one transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::clarifications {

// The card's "clarify_request" as first read, without locks; none when the card carries none.
Result<std::optional<nlohmann::json>> main_clarification_request_in(core::db::Session& s, const Uuid& card,
                                                                    const Uuid& agent);

// Whether a request may answer that card at all: a card names a quest or a context quest, not
// both, and a request's own quest must be the one the card names.
bool main_answer_fits(const nlohmann::json& request, const std::optional<Uuid>& task_id);

struct MainAnswer {
    Uuid agent_id{};
    Uuid user_id{};
    std::optional<Uuid> org_id{};  // the caller's active organisation
    Uuid card{};
    nlohmann::json first_request{};  // the card's "clarify_request" as first read
    std::optional<Uuid> task_id{};   // the request's own quest
    std::string body{};              // trimmed
    std::string author{};            // the caller's display name
    nlohmann::json attachments = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json links = nlohmann::json::array();
    nlohmann::json options{};
    std::optional<nlohmann::json> quote{};
    bool spoken = false;
    std::optional<Uuid> reply_to{};  // the thread's root
    std::string thread{};
};

enum class MainAnswerOutcome {
    stored,    // the answer and what carries it on are written
    conflict,  // the card is no longer open for this answer; nothing written
    plain,     // the card carries no clarification (any more): an ordinary answer
};
struct MainAnswerResult {
    MainAnswerOutcome outcome = MainAnswerOutcome::plain;
    std::optional<messages::AgentMessage> message{};
};

// Locks, in this order, the context quest, the quest and the card, checks that the card is the
// quest's open clarification still unanswered as first read, and stores the answer.
Result<MainAnswerResult> answer_main_clarification_in(core::db::Session& s, const MainAnswer& answer);

}  // namespace nubo::clarifications
