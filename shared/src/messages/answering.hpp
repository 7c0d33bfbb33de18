#pragma once
// A person's message that answers one of the agent's cards or changes an earlier decision: who may
// do so, which question a change is about, what kind of card is answered, and what of a card that
// carries no clarification travels with the answer.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::messages {

// How much of the answered card's text an answer carries, in characters.
inline constexpr std::size_t kAnsweredChars = 1200;

// The card is a message of this agent that no person wrote, on an agent the person owns.
Result<bool> may_answer_in(core::db::Session& s, const Uuid& agent, const Uuid& card, const Uuid& person);

// The question whose decision a message changes, and the quest room it was asked about.
struct ChangeableQuestion {
    Uuid question_id{};
    Uuid question_agent{};
    std::optional<Uuid> room{};
    std::optional<Uuid> room_agent{};
};
// `changes` names the question itself or an answer to it; none when it is neither, or the asking
// agent is not the person's.
Result<std::optional<ChangeableQuestion>> changeable_question_context_in(core::db::Session& s, const Uuid& changes,
                                                                         const Uuid& person);

// Cards whose answer is handled after the message is stored.
enum class SetupCard { none, request, suggestions };
enum class QuestCard { none, app_control, browser_help, question };
Result<SetupCard> setup_card_kind_in(core::db::Session& s, const Uuid& card, const Uuid& agent);
Result<QuestCard> quest_card_kind_in(core::db::Session& s, const Uuid& card, const Uuid& agent);

// Marks the setup request card answered, once: what it offered ("sources"), or none when it was
// answered before or is no setup request card.
Result<std::optional<nlohmann::json>> answer_setup_request_in(core::db::Session& s, const Uuid& card,
                                                              const Uuid& agent);
// Marks the setup suggestions card applied, once: the suggestions it holds ("setup"), or none when
// it was answered before or holds no suggestions.
Result<std::optional<nlohmann::json>> answer_setup_suggestions_in(core::db::Session& s, const Uuid& card,
                                                                  const Uuid& agent);

// What an answer to a card without a clarification carries: the start of the card's text and the
// quest the card is about. None when the person may not see the card's thread.
struct AnsweredCard {
    std::string text{};
    std::optional<Uuid> quest{};
};
Result<std::optional<AnsweredCard>> answered_card_in(core::db::Session& s, const Uuid& card, const Uuid& agent,
                                                     const Uuid& person);

}  // namespace nubo::messages
