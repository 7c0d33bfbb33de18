#include "shared/src/plans/plan_posting.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/plans/plan_decisions.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::plans {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kLockQuest = "SELECT assigned_agent_id, status FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kLockAwaiting = R"sql(
    SELECT plan_state, asked_by FROM agent_sessions
     WHERE id = $1 AND agent_id = $2 AND task_id = $3 AND status <> 'archived'
       FOR UPDATE
)sql";
constexpr std::string_view kCardPosted = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages
                    WHERE agent_id = $1 AND run_id = $2 AND meta->'plan'->>'session_id' = $3::text)
)sql";
constexpr std::string_view kShowWaiting = R"sql(
    UPDATE agent_profiles SET status = 'waiting', status_detail = $2, updated_at = NOW()
     WHERE id = $1
       AND EXISTS (SELECT 1 FROM agent_sessions
                    WHERE id = $3 AND agent_id = $1 AND plan_state = 'awaiting' AND status <> 'archived')
       AND (status IS DISTINCT FROM 'waiting' OR status_detail IS DISTINCT FROM $2)
)sql";

constexpr std::string_view kLockQuestAttempts =
    "SELECT assigned_agent_id, status, attempts FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kLockSession =
    "SELECT agent_id, task_id, status, plan_state, asked_by FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kMarkPlanFirst = "UPDATE agent_tasks SET plan_first = TRUE, updated_at = NOW() WHERE id = $1";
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
    auto quest = NUBO_TRY(s.query_opt(kLockQuest, post.quest));
    if (!quest || quest->get<std::optional<Uuid>>("assigned_agent_id") != post.agent ||
        quest->get<std::string>("status") != "in_progress")
        return false;
    auto session = NUBO_TRY(s.query_opt(kLockAwaiting, post.session, post.agent, post.quest));
    if (!session || session->get<std::optional<std::string>>("plan_state") != "awaiting") return false;
    if (quests::single_prework_phase(session->get<std::optional<json>>("asked_by")) &&
        !NUBO_TRY(quests::owns_single_prework_in(s, post.session, post.run)))
        return false;
    if (NUBO_TRY(s.query_scalar<bool>(kCardPosted, post.agent, post.run, post.session))) return false;

    auto body = fmt::format("Plan for \"{}\", waiting for your approval:\n\n{}", post.title,
                            core::text::trim(post.plan));
    json choices = {"Approve", "Redirect"};
    messages::NewMessage card{
        .agent_id = post.agent,
        .author_kind = "agent",
        .author_agent_id = post.agent,
        .body = body,
        .session_id = main_session,
        .run_id = post.run,
        .meta = {{"kind", "ask"},
                 {"choices", choices},
                 {"task_id", core::to_string(post.quest)},
                 {"plan", {{"task_id", core::to_string(post.quest)}, {"session_id", core::to_string(post.session)}}}},
    };
    auto stored = NUBO_TRY(messages::insert_message_in(s, card));
    auto card_id = core::to_string(stored.id);

    events::NewEvent created("message.created");
    created.agent_id = post.agent;
    created.session_id = main_session;
    created.run_id = post.run;
    created.task_id = post.quest;
    created.payload = {{"message_id", card_id}, {"author", post.agent_name}, {"author_kind", "agent"},
                       {"body", body},          {"ask", true}};
    NUBO_TRY(events::emit_in(s, created, std::nullopt));

    events::NewEvent attention("attention.requested");
    attention.agent_id = post.agent;
    attention.session_id = post.session;
    attention.run_id = post.run;
    attention.task_id = post.quest;
    attention.payload = {{"text", body},       {"agent", post.agent_name}, {"message_id", card_id},
                         {"choices", choices}, {"plan", true}};
    NUBO_TRY(events::emit_in(s, attention, std::nullopt));

    events::NewEvent ready("task.plan_ready");
    ready.agent_id = post.agent;
    ready.session_id = post.session;
    ready.run_id = post.run;
    ready.task_id = post.quest;
    ready.payload = {{"task_id", core::to_string(post.quest)},
                     {"title", post.title},
                     {"session_id", core::to_string(post.session)},
                     {"message_id", card_id}};
    NUBO_TRY(events::emit_in(s, ready, std::nullopt));
    return true;
}

Result<void> show_plan_waiting_in(Session& s, const Uuid& agent, const Uuid& session, std::string_view title) {
    auto sentence = fmt::format("Plan for \"{}\" needs your approval", title);
    std::string detail(core::text::first_chars(sentence, kPlanDetailChars));
    if (NUBO_TRY(s.exec(kShowWaiting, agent, detail, session)) == 0) return {};
    events::NewEvent event("agent.status");
    event.agent_id = agent;
    event.payload = {{"status", "waiting"}, {"detail", detail}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

core::Task<Result<void>> post_plan(const world::WorldStore& store, PlanPost post) {
    auto main = co_await store.transact(runs::main_session_in, post.agent);
    if (!main) co_return std::unexpected(std::move(main).error());
    std::optional<Uuid> main_id;
    if (*main) main_id = (*main)->id;
    auto posted = co_await store.transact(post_plan_in, post, main_id);
    if (!posted) co_return std::unexpected(std::move(posted).error());
    if (!*posted) co_return Result<void>{};
    // The card stands whatever happens to the presence.
    auto shown = co_await store.transact(show_plan_waiting_in, post.agent, post.session, post.title);
    if (!shown) core::log::warn("plans", "Could not show the agent waiting on its plan", {{"error", shown.error().what()}});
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
