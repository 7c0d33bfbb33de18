#include "shared/src/clarifications/quest_cards.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/ask_cards.hpp"
#include "shared/src/quests/clarification_text.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>

namespace nubo::clarifications {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kTitle = "SELECT title FROM agent_tasks WHERE id = $1";
constexpr std::string_view kLockQuest = R"sql(
    SELECT t.assigned_agent_id, t.status, COALESCE(t.plan_first, FALSE) AS plan_first, p.owner_user_id
      FROM agent_tasks t LEFT JOIN agent_profiles p ON p.id = t.assigned_agent_id
     WHERE t.id = $1
       FOR NO KEY UPDATE OF t
)sql";
constexpr std::string_view kClarifying =
    "UPDATE agent_sessions SET plan_state = 'clarifying', status = 'active', updated_at = NOW() WHERE id = $1";

constexpr std::string_view kCardClarification =
    "SELECT meta->'clarification' FROM agent_messages WHERE id = $1 AND agent_id = $2";
// The before-big-work markers go when the answer ends the prework.
constexpr std::string_view kAnswered = R"sql(
    UPDATE agent_sessions
       SET plan_state = $2, status = 'active', updated_at = NOW(),
           asked_by = CASE WHEN $3 THEN NULLIF(asked_by - 'before_big_work_phase' - 'before_big_work_automatic'
                                                        - 'before_big_work_retry' - 'before_big_work', '{}'::jsonb)
                           ELSE asked_by END
     WHERE id = $1
)sql";
constexpr std::string_view kCard = "SELECT body, run_id FROM agent_messages WHERE id = $1";
constexpr std::string_view kFirstTask = R"sql(
    SELECT prompt FROM session_runs WHERE session_id = $1 AND kind = 'task' ORDER BY created_at, id LIMIT 1
)sql";
constexpr std::string_view kLinkHandoffs = R"sql(
    INSERT INTO runner_run_inbox (run_id, inbox_id)
    SELECT DISTINCT $1::uuid, l.inbox_id
      FROM runner_run_inbox l
      JOIN session_runs r ON r.id = l.run_id
      JOIN agent_inbox i ON i.id = l.inbox_id
     WHERE r.session_id = $2 AND r.agent_id = $3 AND r.task_id = $4
       AND i.agent_id = $3 AND i.status = 'done'
       AND i.payload ? 'clarification_continuation' AND i.payload ? 'clarification_handoff'
    ON CONFLICT DO NOTHING
)sql";

constexpr std::string_view kContinuePrompt =
    "[questions answered by {}]\nOriginal request:\n{}\n\nQuestions:\n{}\n\nAnswers:\n{}\n\nContinue the original "
    "quest using these answers. Do not ask these settled questions again.";
constexpr std::string_view kContinuing = "Continuing with the answers";
constexpr std::string_view kAnsweredAnother = "Answered another clarification";

std::optional<Uuid> uuid_at(const json& value, std::string_view key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return core::parse_uuid(it->get_ref<const std::string&>());
}

Result<std::optional<core::db::Row>> quest_title_in(Session& s, const Uuid& quest) {
    return s.query_opt(kTitle, quest);
}

struct CardFacts {
    Uuid quest{};
    Uuid session{};
    bool back_to_planning = false;
    bool always_plan = false;
};

Result<std::optional<CardFacts>> card_facts_in(Session& s, const Uuid& card, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kCardClarification, card, agent));
    if (!row) return std::optional<CardFacts>{};
    auto value = row->get<std::optional<json>>(0);
    if (!value || !value->is_object()) return std::optional<CardFacts>{};
    auto quest = uuid_at(*value, "task_id");
    auto session = uuid_at(*value, "session_id");
    if (!quest || !session) return std::optional<CardFacts>{};
    return CardFacts{.quest = *quest,
                     .session = *session,
                     .back_to_planning = value->value("next", json()) == "planning",
                     .always_plan = value->value("always_plan", json()) == true};
}

Result<AnswerOutcome> answer_clarification_in(Session& s, const ClarificationAnswer& a, const CardFacts& card) {
    auto no_longer = AnswerOutcome{AnswerOutcome::NoLongerWaiting{}};
    auto quest = NUBO_TRY(s.query_opt(kLockQuest, card.quest));
    if (!quest || quest->get<std::optional<Uuid>>("assigned_agent_id") != a.agent ||
        quest->get<std::optional<Uuid>>("owner_user_id") != a.user)
        return no_longer;
    auto status = quest->get<std::string>("status");
    if (status != "in_progress" && status != "failed") return no_longer;
    bool plan_first = quest->get<bool>("plan_first");

    auto session = NUBO_TRY(quests::lock_asking_session_in(s, card.session, a.agent, card.quest));
    if (!session || session->plan_state != "clarifying") return no_longer;
    bool best_of = quests::is_best_of_prework(session->asked_by);

    std::string_view state = card.back_to_planning ? "planning" : "approved";
    bool plan_first_off = false;
    if (card.back_to_planning && !plan_first && !best_of) {
        state = "approved";
        plan_first_off = true;
    }
    auto current = NUBO_TRY(quest_clarification_with_in(s, card.quest, a.agent, a.user));
    if (!current || current->id != a.card) return no_longer;
    // Every check passed under the locks: from here on the answer is taken.
    if (status == "failed" && !NUBO_TRY(quests::reopen_quest_in(s, card.quest))) return no_longer;

    NUBO_TRY(settle_task_clarification_siblings_in(s, card.quest, a.agent, a.card, card.session, kAnsweredAnother));
    bool clear_markers = plan_first_off || (state == "approved" && !card.always_plan);
    NUBO_TRY(s.exec(kAnswered, card.session, state, clear_markers));

    auto card_row = NUBO_TRY(s.query_one(kCard, a.card));
    auto source_run = card_row.get<std::optional<Uuid>>("run_id");
    auto request = NUBO_TRY(s.query_scalar<std::string>(kFirstTask, card.session));
    auto answers = std::string(core::text::trim(a.text)) + quests::clarification_answer_resources(a.payload);
    auto prompt = fmt::format(fmt::runtime(kContinuePrompt), a.by, request, card_row.get<std::string>("body"), answers);
    if (plan_first_off)
        prompt += fmt::format("\n\n{}", prework::kPlanSkip);
    else if (state == "planning")
        prompt += fmt::format("\n\n{}", prework::kPlanFirst);
    else if (card.always_plan)
        prompt += fmt::format("\n\n{}", prework::kAlwaysShowPlan);
    if (best_of) prompt += fmt::format("\n\n{}", prework::kBestOfPreworkIncomplete);

    auto run =
        NUBO_TRY(quests::queue_plan_run_in(s, card.session, a.agent, card.quest, prompt, kContinuing, source_run));
    NUBO_TRY(s.exec(kLinkHandoffs, run, card.session, a.agent, card.quest));

    messages::NewMessage row{.agent_id = a.agent,
                             .author_kind = "user",
                             .author_user_id = a.user,
                             .body = a.text,
                             .run_id = run,
                             .meta = a.meta};
    auto stored = NUBO_TRY(messages::insert_reply_in(s, row, a.reply_to));
    events::NewEvent created("message.created");
    created.agent_id = a.agent;
    created.task_id = card.quest;
    created.actor_user_id = a.user;
    created.payload = a.payload.is_object() ? a.payload : json::object();
    created.payload["message_id"] = core::to_string(stored.id);
    NUBO_TRY(events::emit_in(s, created, std::nullopt));

    if (plan_first_off) NUBO_TRY(quests::plan_skipped_event_in(s, a.agent, card.session, run, card.quest));
    events::NewEvent clarified("task.clarified");
    clarified.agent_id = a.agent;
    clarified.session_id = card.session;
    clarified.run_id = run;
    clarified.task_id = card.quest;
    clarified.payload = {{"task_id", core::to_string(card.quest)},
                         {"session_id", core::to_string(card.session)},
                         {"by", a.by},
                         {"message_id", core::to_string(a.card)}};
    NUBO_TRY(events::emit_in(s, clarified, std::nullopt));
    return AnswerOutcome{AnswerOutcome::Answered{card.session, run, std::move(stored)}};
}

}  // namespace

Result<CardPosting> post_clarification_in(Session& s, const ClarificationPost& post,
                                          const std::optional<Uuid>& main_session) {
    auto quest = NUBO_TRY(s.query_opt(kLockQuest, post.asker.quest));
    if (!quest || quest->get<std::optional<Uuid>>("assigned_agent_id") != post.asker.agent ||
        quest->get<std::string>("status") != "in_progress")
        return CardPosting::not_posted;
    auto owner = quest->get<std::optional<Uuid>>("owner_user_id");
    if (!owner) return CardPosting::not_posted;
    auto session = NUBO_TRY(quests::lock_asking_session_in(s, post.asker.session, post.asker.agent, post.asker.quest));
    if (!session) return CardPosting::session_gone;
    if (session->plan_state && *session->plan_state != "planning") return CardPosting::not_posted;
    if (NUBO_TRY(clarification_continuation_pending_with_in(s, post.asker.quest, post.asker.agent)))
        return CardPosting::not_posted;
    if (NUBO_TRY(quest_clarification_with_in(s, post.asker.quest, post.asker.agent, *owner)))
        return CardPosting::not_posted;
    bool overtaken = quests::single_prework_phase(session->asked_by)
                         ? !NUBO_TRY(quests::owns_single_prework_in(s, post.asker.session, post.asker.run))
                         : NUBO_TRY(quests::newer_run_in(s, post.asker.session, post.asker.run));
    if (overtaken) return CardPosting::not_posted;
    if (NUBO_TRY(quests::ask_card_posted_in(s, post.asker.agent, post.asker.run, post.asker.session, "clarification")))
        return CardPosting::not_posted;

    NUBO_TRY(s.exec(kClarifying, post.asker.session));
    auto body = fmt::format("Questions before \"{}\":\n\n{}", post.title, core::text::trim(post.question));
    NUBO_TRY(quests::post_ask_card_in(
        s, quests::AskCard{.from = post.asker,
                           .main_session = main_session,
                           .body = body,
                           .choices = post.choices,
                           .key = "clarification",
                           .object = {{"task_id", core::to_string(post.asker.quest)},
                                      {"session_id", core::to_string(post.asker.session)},
                                      {"next", post.back_to_planning ? "planning" : "approved"},
                                      {"always_plan", post.always_plan}}}));
    return CardPosting::posted;
}

core::Task<Result<bool>> post_clarification(const world::WorldStore& store, ClarificationPost post) {
    auto title = co_await store.transact(quest_title_in, post.asker.quest);
    if (!title) co_return std::unexpected(std::move(title).error());
    post.title = *title ? (*title)->get<std::string>(0) : "a quest";
    auto main = co_await store.transact(quests::main_session_id_in, post.asker.agent);
    if (!main) co_return std::unexpected(std::move(main).error());
    auto posted = co_await store.transact(post_clarification_in, post, *main);
    if (!posted) co_return std::unexpected(std::move(posted).error());
    if (*posted == CardPosting::session_gone) co_return false;
    if (*posted == CardPosting::posted) {
        // The card stands whatever happens to the presence.
        auto detail = std::string(kWaitingForAnswers);
        auto shown = co_await store.transact(quests::show_waiting_in, post.asker.agent, quests::WaitingOn::answers,
                                             post.asker.session, detail);
        if (!shown)
            core::log::warn("clarifications", "Could not show the agent waiting for answers",
                            {{"error", shown.error().what()}});
    }
    co_return true;
}

core::Task<Result<AnswerOutcome>> answer_clarification(const world::WorldStore& store, ClarificationAnswer answer) {
    auto card = co_await store.transact(card_facts_in, answer.card, answer.agent);
    if (!card) co_return std::unexpected(std::move(card).error());
    if (!*card) co_return AnswerOutcome{AnswerOutcome::NotQuestClarification{}};
    auto outcome = co_await store.transact(answer_clarification_in, answer, **card);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    if (std::holds_alternative<AnswerOutcome::Answered>(outcome->value)) {
        // The answer is taken whatever happens to the presence.
        auto status = std::string("thinking");
        auto detail = std::optional<std::string>(kContinuing);
        if (auto shown = co_await store.transact(roster::set_agent_status_in, answer.agent, status, detail); !shown)
            core::log::warn("clarifications", "Could not show the agent going on with the answers",
                            {{"error", shown.error().what()}});
    }
    co_return std::move(*outcome);
}

}  // namespace nubo::clarifications
