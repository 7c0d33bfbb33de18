#include "api/src/routes/world/answers.hpp"

#include "api/src/routes/setup_scan.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world/requests.hpp"
#include "api/src/state.hpp"
#include "shared/src/clarifications/owner_cards.hpp"
#include "shared/src/quests/room_asking.hpp"

namespace nubo::routes::world {

using messages::QuestCard;
using messages::SetupCard;
using plans::PlanAnswer;

bool CardAnswer::wakes() const {
    return setup == SetupCard::none && quest == QuestCard::none && plan != PlanAnswer::approved &&
           plan != PlanAnswer::redirected;
}

core::Task<api::ApiResult<std::optional<messages::ChangeableQuestion>>> check_answer(
    const api::AppState& state, const Uuid& user, const Uuid& agent, const PostMessage& request,
    const std::string& text) {
    if (request.answers) {
        auto may = co_await state.store.transact(messages::may_answer_in, agent, *request.answers, user);
        if (!may) co_return std::unexpected(internal(may.error()));
        if (!*may) co_return std::unexpected(api::status(403));
    }
    if (!request.changes) co_return std::optional<messages::ChangeableQuestion>{};
    auto found = co_await state.store.transact(messages::changeable_question_context_in, *request.changes, user);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found) co_return std::unexpected(api::status(403));
    const auto& question = **found;
    if (question.question_agent != agent && !(question.room && question.room_agent == agent))
        co_return std::unexpected(api::status(403));
    if (request.task_id) {
        auto room = co_await state.store.transact(quests::room_of_in, *request.task_id);
        if (!room) co_return std::unexpected(internal(room.error()));
        if (!question.room || *question.room != *room) co_return std::unexpected(api::status(403));
    }
    if (text.empty()) co_return std::unexpected(api::status(400));
    co_return *found;
}

core::Task<api::ApiResult<CardAnswer>> recognise_card(const api::AppState& state, const Uuid& user, const Uuid& agent,
                                                      const Uuid& card, const std::string& text,
                                                      const std::string& name) {
    CardAnswer out;
    if (!text.empty()) {
        auto setup = co_await state.store.transact(messages::setup_card_kind_in, card, agent);
        if (!setup) co_return std::unexpected(internal(setup.error()));
        out.setup = *setup;
        if (out.setup == SetupCard::none) {
            auto quest = co_await state.store.transact(messages::quest_card_kind_in, card, agent);
            if (!quest) co_return std::unexpected(internal(quest.error()));
            out.quest = *quest;
        }
    }
    if (!text.empty() && out.setup == SetupCard::none && out.quest == QuestCard::none) {
        auto plan = co_await state.store.transact(plans::answer_plan_in, agent, card, std::string_view(text),
                                                  std::string_view(name));
        if (!plan) co_return std::unexpected(internal(plan.error()));
        out.plan = *plan;
    }
    auto answered = co_await state.store.transact(messages::answered_card_in, card, agent, user);
    if (!answered) co_return std::unexpected(internal(answered.error()));
    out.answered = std::move(*answered);
    co_return out;
}

core::Task<api::ApiResult<void>> act_on_card(const api::AppState& state, const Uuid& user, const Uuid& agent,
                                             const Uuid& card, const CardAnswer& answer, const std::string& text,
                                             const std::string& name) {
    Result<void> done;
    if (answer.quest == QuestCard::app_control)
        done = co_await state.store.transact(clarifications::answer_app_control_in, card, agent,
                                             std::string_view(text), std::string_view(name));
    else if (answer.quest == QuestCard::browser_help)
        done = co_await state.store.transact(clarifications::answer_browser_help_in, card, agent,
                                             std::string_view(text), std::string_view(name));
    if (!done) co_return std::unexpected(internal(done.error()));
    if (answer.setup != SetupCard::none)
        co_return co_await setup_scan::answer(state, user, agent, card, text, answer.setup);
    co_return api::ApiResult<void>{};
}

}  // namespace nubo::routes::world
