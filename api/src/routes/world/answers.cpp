#include "api/src/routes/world/answers.hpp"

#include "api/src/routes/setup_scan.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world/requests.hpp"
#include "api/src/state.hpp"
#include "shared/src/clarifications/owner_cards.hpp"
#include "shared/src/clarifications/quest_cards.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/quests/room_asking.hpp"

namespace nubo::routes::world {

using messages::QuestCard;
using messages::SetupCard;
using nlohmann::json;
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

namespace {

json id_or_null(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

// The answer as a quest's clarification card records it: its meta and its announcement.
clarifications::ClarificationAnswer quest_answer(const Uuid& user, const Uuid& agent, const Uuid& card,
                                                 const messages::Posting& draft, const CardAnswer& found,
                                                 const std::string& name) {
    auto quest = draft.quest;
    if (!quest && found.answered) quest = found.answered->quest;
    json meta = {{"attachments", draft.attachments},
                 {"files", draft.files},
                 {"links", draft.links},
                 {"options", draft.options},
                 {"answers", core::to_string(card)}};
    if (draft.spoken) meta["spoken"] = true;
    if (quest) meta["task_id"] = core::to_string(*quest);
    if (draft.quote) meta["quote"] = *draft.quote;
    json payload = {{"author", name},
                    {"author_kind", "user"},
                    {"body", draft.body},
                    {"attachments", draft.attachments},
                    {"files", draft.files},
                    {"links", draft.links},
                    {"options", draft.options},
                    {"answers", found.answered ? json(found.answered->text) : json(nullptr)},
                    {"spoken", draft.spoken},
                    {"quote", draft.quote.value_or(json(nullptr))},
                    {"reply_to", id_or_null(draft.reply_to)},
                    {"thread", draft.thread},
                    {"answer_card", core::to_string(card)}};
    return clarifications::ClarificationAnswer{.agent = agent,
                                               .card = card,
                                               .by = name,
                                               .text = draft.body,
                                               .user = user,
                                               .reply_to = draft.reply_to,
                                               .meta = std::move(meta),
                                               .payload = std::move(payload)};
}

}  // namespace

core::Task<api::ApiResult<CardAnswer>> recognise_card(const api::AppState& state, const Uuid& user, const Uuid& agent,
                                                      const Uuid& card, const messages::Posting& draft,
                                                      const std::string& name) {
    const std::string& text = draft.body;
    CardAnswer out;
    auto answered = co_await state.store.transact(messages::answered_card_in, card, agent, user);
    if (!answered) co_return std::unexpected(internal(answered.error()));
    out.answered = std::move(*answered);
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
    if (out.setup != SetupCard::none || out.quest != QuestCard::none) co_return out;
    if (!text.empty() || !draft.attachments.empty()) {
        auto taken = co_await clarifications::answer_clarification(
            state.store, quest_answer(user, agent, card, draft, out, name));
        if (!taken) co_return std::unexpected(internal(taken.error()));
        if (std::holds_alternative<clarifications::AnswerOutcome::NoLongerWaiting>(taken->value))
            co_return std::unexpected(api::status(409));
        if (auto* stored = std::get_if<clarifications::AnswerOutcome::Answered>(&taken->value)) {
            out.clarified = std::move(stored->answer);
            co_return out;
        }
    }
    if (!text.empty()) {
        auto plan = co_await state.store.transact(plans::answer_plan_in, agent, card, std::string_view(text),
                                                  std::string_view(name));
        if (!plan) co_return std::unexpected(internal(plan.error()));
        out.plan = *plan;
    }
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
