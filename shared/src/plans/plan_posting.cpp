#include "shared/src/plans/plan_posting.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/plans/plan_decisions.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/ask_cards.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::plans {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kLockQuest =
    "SELECT assigned_agent_id, status FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";

constexpr std::string_view kLockQuestAttempts =
    "SELECT assigned_agent_id, status, attempts FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kLockSession =
    "SELECT agent_id, task_id, status, plan_state, asked_by FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kMarkPlanFirst =
    "UPDATE agent_tasks SET plan_first = TRUE, updated_at = NOW() WHERE id = $1";
constexpr std::string_view kStartPlanning = R"sql(
    UPDATE agent_sessions
       SET plan_state = 'planning',
           asked_by = CASE WHEN asked_by->>'before_big_work_phase' IN ('pending', 'planning')
                           THEN jsonb_set(asked_by, '{before_big_work_phase}', '"planning"')
                           ELSE asked_by END,
           updated_at = NOW()
     WHERE id = $1
)sql";

constexpr std::string_view kPlanSkippedCards = "Plan first is off, so the plan is being built.";

}  // namespace

Result<bool> post_plan_in(Session& s, const PlanPost& post, const std::optional<Uuid>& main_session) {
    auto quest = NUBO_TRY(s.query_opt(kLockQuest, post.asker.quest));
    if (!quest || quest->get<std::optional<Uuid>>("assigned_agent_id") != post.asker.agent ||
        quest->get<std::string>("status") != "in_progress")
        return false;
    auto session = NUBO_TRY(quests::lock_asking_session_in(s, post.asker.session, post.asker.agent, post.asker.quest));
    if (!session || session->plan_state != "awaiting") return false;
    if (quests::single_prework_phase(session->asked_by) &&
        !NUBO_TRY(quests::owns_single_prework_in(s, post.asker.session, post.asker.run)))
        return false;
    if (NUBO_TRY(quests::ask_card_posted_in(s, post.asker.agent, post.asker.run, post.asker.session, "plan")))
        return false;

    auto body =
        fmt::format("Plan for \"{}\", waiting for your approval:\n\n{}", post.title, core::text::trim(post.plan));
    auto card_id = core::to_string(NUBO_TRY(
        quests::post_ask_card_in(s, quests::AskCard{.from = post.asker,
                                                    .main_session = main_session,
                                                    .body = body,
                                                    .choices = {"Approve", "Redirect"},
                                                    .key = "plan",
                                                    .object = {{"task_id", core::to_string(post.asker.quest)},
                                                               {"session_id", core::to_string(post.asker.session)}}})));

    events::NewEvent ready("task.plan_ready");
    ready.agent_id = post.asker.agent;
    ready.session_id = post.asker.session;
    ready.run_id = post.asker.run;
    ready.task_id = post.asker.quest;
    ready.payload = {{"task_id", core::to_string(post.asker.quest)},
                     {"title", post.title},
                     {"session_id", core::to_string(post.asker.session)},
                     {"message_id", card_id}};
    NUBO_TRY(events::emit_in(s, ready, std::nullopt));
    return true;
}

Result<void> show_plan_waiting_in(Session& s, const Uuid& agent, const Uuid& session, std::string_view title) {
    auto sentence = fmt::format("Plan for \"{}\" needs your approval", title);
    return quests::show_waiting_in(s, agent, quests::WaitingOn::plan, session,
                                   core::text::first_chars(sentence, kPlanDetailChars));
}

core::Task<Result<void>> post_plan(const world::WorldStore& store, PlanPost post) {
    auto main = co_await store.transact(quests::main_session_id_in, post.asker.agent);
    if (!main) co_return std::unexpected(std::move(main).error());
    auto posted = co_await store.transact(post_plan_in, post, *main);
    if (!posted) co_return std::unexpected(std::move(posted).error());
    if (!*posted) co_return Result<void>{};
    // The card stands whatever happens to the presence.
    auto shown = co_await store.transact(show_plan_waiting_in, post.asker.agent, post.asker.session, post.title);
    if (!shown)
        core::log::warn("plans", "Could not show the agent waiting on its plan", {{"error", shown.error().what()}});
    co_return Result<void>{};
}

Result<bool> automatic_plan_in(Session& s, const Uuid& agent, const Uuid& quest_id, const Uuid& session_id,
                               const Uuid& run, bool replan, bool queue) {
    auto quest = NUBO_TRY(s.query_opt(kLockQuestAttempts, quest_id));
    auto session = NUBO_TRY(s.query_opt(kLockSession, session_id));
    if (!quest || !session) return false;
    auto asked_by = session->get<std::optional<json>>("asked_by");
    bool multi = false;
    if (quests::is_best_of_prework(asked_by)) {
        auto attempts = asked_by->find("attempts");
        multi = attempts != asked_by->end() && attempts->is_number_integer() && attempts->get<std::int64_t>() > 1;
    }
    bool single = quests::single_prework_phase(asked_by).has_value();

    if (quest->get<std::optional<Uuid>>("assigned_agent_id") != agent ||
        quest->get<std::string>("status") != "in_progress")
        return false;
    auto attempts = quest->get<std::int16_t>("attempts");
    if (!(attempts == 1 || (attempts >= 2 && multi))) return false;
    if (session->get<Uuid>("agent_id") != agent || session->get<std::optional<Uuid>>("task_id") != quest_id ||
        session->get<std::string>("status") == "archived")
        return false;
    auto state = session->get<std::optional<std::string>>("plan_state");
    if (state && !(*state == "approved" && (single || replan))) return false;

    bool superseded = single ? !NUBO_TRY(quests::owns_single_prework_in(s, session_id, run))
                             : NUBO_TRY(quests::newer_run_in(s, session_id, run));
    if (superseded) return false;

    if (!multi) NUBO_TRY(s.exec(kMarkPlanFirst, quest_id));
    NUBO_TRY(s.exec(kStartPlanning, session_id));
    if (queue)
        NUBO_TRY(quests::queue_plan_run_in(s, session_id, agent, quest_id, prework::kPlanFirst,
                                           quests::kPlanningBeforeBuilding, run));
    return true;
}

Result<void> announce_plan_skipped_in(Session& s, const Uuid& agent, const Uuid& session, const Uuid& run,
                                      const std::optional<Uuid>& quest) {
    NUBO_TRY(quests::plan_skipped_event_in(s, agent, session, run, quest));
    NUBO_TRY(settle_plan_cards_in(s, agent, session, kPlanSkippedCards));
    return clear_plan_waiting_in(s, agent);
}

}  // namespace nubo::plans
