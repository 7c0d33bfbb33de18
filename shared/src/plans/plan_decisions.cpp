#include "shared/src/plans/plan_decisions.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/roster/agent_status.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace nubo::plans {

using core::db::Session;
using quests::PlanChoice;
using nlohmann::json;

namespace {

constexpr std::string_view kCardPlan = "SELECT meta->'plan' FROM agent_messages WHERE id = $1 AND agent_id = $2";

constexpr std::string_view kLockSession =
    "SELECT plan_state, task_id, asked_by FROM agent_sessions WHERE id = $1 AND agent_id = $2 AND status <> "
    "'archived' FOR UPDATE";

constexpr std::string_view kNewestCard =
    "SELECT card.body, source.id\n"
    "             FROM agent_messages card\n"
    "             LEFT JOIN session_runs source\n"
    "               ON source.id = card.run_id\n"
    "              AND source.session_id = $2\n"
    "              AND source.agent_id = $1\n"
    "              AND source.task_id IS NOT DISTINCT FROM $3\n"
    "             WHERE card.agent_id = $1 AND card.meta->'plan'->>'session_id' = $2::text\n"
    "             ORDER BY card.created_at DESC, card.id DESC LIMIT 1";

constexpr std::string_view kApproveBestOf =
    "UPDATE agent_sessions\n"
    "                 SET plan_state = $2, status = 'active',\n"
    "                     asked_by = jsonb_set(\n"
    "                       jsonb_set(COALESCE(asked_by, '{}'::jsonb), '{best_of_plan_approved}', 'true'::jsonb),\n"
    "                       '{best_of_approval_note}', to_jsonb($3::text)\n"
    "                     ),\n"
    "                     updated_at = NOW()\n"
    "                 WHERE id = $1";

// An approval clears the before-big-work markers; a redirect keeps them.
constexpr std::string_view kDecide =
    "UPDATE agent_sessions\n"
    "                 SET plan_state = $2, status = 'active',\n"
    "                     asked_by = CASE\n"
    "                       WHEN $3 THEN NULLIF(asked_by - 'before_big_work_phase' - 'before_big_work_automatic' - "
    "'before_big_work_retry' - 'before_big_work', '{}'::jsonb)\n"
    "                       ELSE asked_by\n"
    "                     END,\n"
    "                     updated_at = NOW()\n"
    "                 WHERE id = $1";

constexpr std::string_view kAwaitsPlan =
    "SELECT EXISTS (SELECT 1 FROM agent_sessions WHERE agent_id = $1 AND plan_state = 'awaiting' AND status <> "
    "'archived')";
constexpr std::string_view kAgentStatus = "SELECT status FROM agent_profiles WHERE id = $1";

constexpr std::string_view kOwner = "SELECT owner_user_id FROM agent_profiles WHERE id = $1";
constexpr std::string_view kOpenCards = R"sql(
    SELECT m.id FROM agent_messages m
     WHERE m.agent_id = $1 AND m.meta->'plan'->>'session_id' = $2::text
       AND NOT EXISTS (SELECT 1 FROM agent_messages a WHERE a.agent_id = m.agent_id AND a.meta->>'answers' = m.id::text)
     ORDER BY m.created_at, m.id
)sql";

// The live session that awaits a decision first, else the one updated last.
constexpr std::string_view kPlanSession = R"sql(
    SELECT id, agent_id, plan_state, status FROM agent_sessions
     WHERE task_id = $1 AND plan_state IS NOT NULL
     ORDER BY (plan_state = 'awaiting' AND status <> 'archived') DESC, updated_at DESC
     LIMIT 1
)sql";

constexpr std::string_view kNoPlan = "it has no plan to approve; plan first is not on for it";
constexpr std::string_view kClosed = "it is closed or cancelled";
constexpr std::string_view kAlreadyApproved = "its plan was already approved and is being built";
constexpr std::string_view kBeingRevised = "its plan is being revised; approve the new plan card when it arrives";
constexpr std::string_view kJustAnswered = "its plan was just answered by someone else";
constexpr std::string_view kApprovedInChat = "Approved in chat.";

json optional_id(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

}  // namespace

Result<PlanDecision> decide_plan_in(Session& s, const Uuid& session, const Uuid& agent, PlanChoice choice,
                                    std::string_view by, std::string_view text,
                                    const std::optional<std::string_view>& via) {
    auto locked = NUBO_TRY(s.query_opt(kLockSession, session, agent));
    if (!locked || locked->get<std::optional<std::string>>("plan_state") != "awaiting") return PlanDecision::not_applied;
    auto quest = locked->get<std::optional<Uuid>>("task_id");
    bool best_of = quests::is_best_of_prework(locked->get<std::optional<json>>("asked_by"));

    std::string card_body;
    std::optional<Uuid> source_run;
    if (auto card = NUBO_TRY(s.query_opt(kNewestCard, agent, session, quest))) {
        card_body = card->get<std::string>(0);
        source_run = card->get<std::optional<Uuid>>(1);
    }

    bool approve = choice == PlanChoice::approve;
    std::string prompt;
    std::string_view activity;
    if (!approve) {
        prompt = quests::plan_redirect_prompt(by, text);
        activity = quests::kReworkingPlan;
    } else if (best_of) {
        prompt = quests::best_of_plan_approved_prompt(by, text, card_body);
        activity = quests::kPreparingAttempts;
    } else {
        prompt = quests::plan_approved_prompt(by, text);
        activity = quests::kImplementingApprovedPlan;
    }
    std::string_view state = approve ? "approved" : "planning";
    if (approve && best_of) {
        auto trimmed = core::text::trim(text);
        std::string note = core::text::lower_ascii(trimmed) == "approve" ? std::string() : std::string(trimmed);
        NUBO_TRY(s.exec(kApproveBestOf, session, state, note));
    } else {
        NUBO_TRY(s.exec(kDecide, session, state, approve));
    }
    auto run = NUBO_TRY(quests::queue_plan_run_in(s, session, agent, quest, prompt, activity, source_run));

    // Announced with the decision, so a decision is never committed without its event.
    events::NewEvent event(approve ? "task.plan_approved" : "task.plan_redirected");
    event.agent_id = agent;
    event.session_id = session;
    event.run_id = run;
    event.task_id = quest;
    event.payload = {{"task_id", optional_id(quest)},
                     {"session_id", core::to_string(session)},
                     {"by", by},
                     {"via", via ? json(*via) : json(nullptr)},
                     {"text", core::text::trim(text)}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    NUBO_TRY(clear_plan_waiting_in(s, agent));
    return approve ? PlanDecision::approved : PlanDecision::redirected;
}

Result<PlanAnswer> answer_plan_in(Session& s, const Uuid& agent, const Uuid& card, std::string_view text,
                                  std::string_view by) {
    auto row = NUBO_TRY(s.query_opt(kCardPlan, card, agent));
    if (!row) return PlanAnswer::no_plan_card;
    auto plan = row->get<std::optional<json>>(0);
    if (!plan || !plan->is_object()) return PlanAnswer::no_plan_card;
    auto it = plan->find("session_id");
    if (it == plan->end() || !it->is_string()) return PlanAnswer::no_plan_card;
    auto session = core::parse_uuid(it->get<std::string>());
    if (!session) return PlanAnswer::no_plan_card;
    auto choice = quests::plan_choice(text);
    if (!choice) return PlanAnswer::no_decision;
    switch (NUBO_TRY(decide_plan_in(s, *session, agent, *choice, by, text, std::nullopt))) {
        case PlanDecision::approved: return PlanAnswer::approved;
        case PlanDecision::redirected: return PlanAnswer::redirected;
        case PlanDecision::not_applied: break;
    }
    return PlanAnswer::not_applied;
}

Result<void> clear_plan_waiting_in(Session& s, const Uuid& agent) {
    if (NUBO_TRY(s.query_scalar<bool>(kAwaitsPlan, agent))) return {};
    auto row = NUBO_TRY(s.query_opt(kAgentStatus, agent));
    if (!row || row->get<std::optional<std::string>>(0) != "waiting") return {};
    return roster::set_agent_status_in(s, agent, "idle", std::nullopt);
}

Result<void> settle_plan_cards_in(Session& s, const Uuid& agent, const Uuid& session, std::string_view text) {
    auto owner_row = NUBO_TRY(s.query_opt(kOwner, agent));
    if (!owner_row) return {};
    auto owner = owner_row->get<std::optional<Uuid>>(0);
    if (!owner) return {};
    for (auto card : NUBO_TRY(s.query(kOpenCards, agent, session))) {
        messages::NewMessage answer{.agent_id = agent,
                                    .author_kind = "user",
                                    .author_user_id = owner,
                                    .body = std::string(text),
                                    .meta = {{"answers", core::to_string(card.get<Uuid>(0))}, {"auto", true}}};
        auto stored = NUBO_TRY(messages::insert_message_in(s, answer));
        events::NewEvent event("message.created");
        event.agent_id = agent;
        event.actor_user_id = owner;
        event.payload = {{"message_id", core::to_string(stored.id)},
                         {"author", "Nubo"},
                         {"author_kind", "user"},
                         {"body", text},
                         {"quiet", true}};
        NUBO_TRY(events::emit_in(s, event, std::nullopt));
    }
    return {};
}

Result<PlanApproval> approve_plan_in(Session& s, const Uuid& quest, std::string_view by,
                                     const std::optional<std::string>& via, std::string_view note) {
    auto row = NUBO_TRY(s.query_opt(kPlanSession, quest));
    if (!row) return PlanApproval(std::unexpect, kNoPlan);
    if (row->get<std::string>("status") == "archived") return PlanApproval(std::unexpect, kClosed);
    auto state = row->get<std::string>("plan_state");
    if (state == "approved") return PlanApproval(std::unexpect, kAlreadyApproved);
    if (state != "awaiting") return PlanApproval(std::unexpect, kBeingRevised);
    auto session = row->get<Uuid>("id");
    auto agent = row->get<Uuid>("agent_id");
    std::optional<std::string_view> passed_on;
    if (via) passed_on = *via;
    if (NUBO_TRY(decide_plan_in(s, session, agent, PlanChoice::approve, by, note, passed_on)) ==
        PlanDecision::not_applied)
        return PlanApproval(std::unexpect, kJustAnswered);
    NUBO_TRY(settle_plan_cards_in(s, agent, session, kApprovedInChat));
    return PlanApproval();
}

}  // namespace nubo::plans
