#pragma once
// A posted message that answers one of the agent's cards or changes an earlier decision: the
// checks before anything is stored, what the card's kind decides about the stored message, and
// what the answer does once it is stored. Every refusal is a bare status.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/answering.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/plans/plan_decisions.hpp"

#include <optional>
#include <string>

namespace nubo::api {
struct AppState;
}
namespace nubo::messages {
struct Posting;
}

namespace nubo::routes::world {

struct PostMessage;

// 403 when the caller may not answer the card or change the decision named; 400 for a change
// without words. The question a change is about, when `changes` is given.
core::Task<api::ApiResult<std::optional<messages::ChangeableQuestion>>> check_answer(
    const api::AppState& state, const Uuid& user, const Uuid& agent, const PostMessage& request,
    const std::string& text);

// What the answered card decides before the message is stored.
struct CardAnswer {
    messages::SetupCard setup = messages::SetupCard::none;
    messages::QuestCard quest = messages::QuestCard::none;
    plans::PlanAnswer plan = plans::PlanAnswer::no_plan_card;
    std::optional<messages::AnsweredCard> answered{};
    // The answer a quest's clarification card stored itself; the route answers with it.
    std::optional<messages::AgentMessage> clarified{};

    // The decision or the card's own handling carries the answer on; the agent is not woken.
    bool wakes() const;
    // A reply to a plan card that decided nothing is an ordinary message, not an answer.
    bool answers_in_meta() const { return plan != plans::PlanAnswer::no_decision; }
};
// `draft` is the message as it would be stored; a quest's clarification card takes it over.
// 409 when that card no longer waits for this answer.
core::Task<api::ApiResult<CardAnswer>> recognise_card(const api::AppState& state, const Uuid& user, const Uuid& agent,
                                                      const Uuid& card, const messages::Posting& draft,
                                                      const std::string& name);

// After the message is stored: the answer to an app-control, browser-help or setup card.
core::Task<api::ApiResult<void>> act_on_card(const api::AppState& state, const Uuid& user, const Uuid& agent,
                                             const Uuid& card, const CardAnswer& answer, const std::string& text,
                                             const std::string& name);

}  // namespace nubo::routes::world
