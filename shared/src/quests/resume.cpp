#include "shared/src/quests/resume.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/quests/phases.hpp"

#include <fmt/format.h>

namespace nubo::quests {

namespace {

std::string busy_problem(const ActiveRun& run) {
    return fmt::format("it already has a {} run {} in session {}. Steer that session with message_session instead of "
                       "starting the quest again; if it is stuck, stop_run it first, then start the quest again",
                       run.kind, run.status == "queued" ? "queued and waiting to start" : "running",
                       core::to_string(run.session_id));
}

std::string awaiting_plan_problem(const Uuid& session) {
    return fmt::format("session {} has a plan that is waiting for the owner's approval on the plan card. If the owner "
                       "already said to go ahead, call approve_plan with this quest: that approves the plan and the "
                       "session builds it. To change the plan, send feedback with message_session instead",
                       core::to_string(session));
}

constexpr std::string_view kClarifyingProblem =
    "this quest is waiting for answers to its clarification card. Answer that card before resuming it";

constexpr std::string_view kQuest = "SELECT status, COALESCE(plan_first, FALSE) AS plan_first, assigned_agent_id, "
                                    "parent_task_id, asking FROM agent_tasks WHERE id = $1";
constexpr std::string_view kActive = R"sql(
    SELECT session_id, kind, status FROM session_runs
     WHERE task_id = $1 AND kind IN ('task', 'followup', 'review', 'publish') AND status IN ('queued', 'running')
     ORDER BY created_at DESC LIMIT 1
)sql";
constexpr std::string_view kOpenCards = R"sql(
    SELECT DISTINCT COALESCE(m.meta->'clarify_request'->'resume' = 'true'::jsonb, FALSE) AS resume
      FROM agent_messages m
     WHERE m.agent_id = $1 AND m.author_kind = 'agent' AND m.meta->>'kind' = 'ask'
       AND m.meta->'clarify_request'->>'task_id' = $2::text
       AND NOT EXISTS (SELECT 1 FROM agent_messages a WHERE a.agent_id = m.agent_id AND a.meta->>'answers' = m.id::text)
)sql";
constexpr std::string_view kTaskSession = R"sql(
    SELECT id, plan_state, asked_by FROM agent_sessions
     WHERE agent_id = $1 AND task_id = $2 AND role = 'task' AND status <> 'archived'
       AND (cli_session_id IS NOT NULL OR plan_state = 'clarifying')
     ORDER BY created_at DESC LIMIT 1
)sql";
constexpr std::string_view kHasParts = "SELECT EXISTS (SELECT 1 FROM agent_tasks WHERE parent_task_id = $1)";
constexpr std::string_view kAgentAsking = "SELECT asking FROM agent_profiles WHERE id = $1";

}  // namespace

Result<ResumeFacts> load_resume_facts_in(core::db::Session& s, const Uuid& quest_id, const Uuid& agent, bool lock,
                                         bool ignore_saved) {
    static const std::string quest_locked = std::string(kQuest) + " FOR NO KEY UPDATE";
    static const std::string session_locked = std::string(kTaskSession) + " FOR UPDATE";
    auto quest = NUBO_TRY(s.query_one(lock ? std::string_view(quest_locked) : kQuest, quest_id));
    ResumeFacts f;
    f.status = quest.get<std::string>("status");
    if (auto run = NUBO_TRY(s.query_opt(kActive, quest_id)))
        f.active =
            ActiveRun{run->get<Uuid>("session_id"), run->get<std::string>("kind"), run->get<std::string>("status")};

    bool assigned_here = quest.get<std::optional<Uuid>>("assigned_agent_id") == agent;
    bool open = f.status == "todo" || f.status == "planning" || f.status == "in_progress";
    for (auto card : NUBO_TRY(s.query(kOpenCards, agent, quest_id)))
        if (assigned_here && (open || (card.get<bool>("resume") && f.status != "cancelled"))) f.clarifying = true;
    if (!ignore_saved)
        f.answer_saved = NUBO_TRY(clarifications::clarification_continuation_pending_with_in(s, quest_id, agent));

    std::optional<nlohmann::json> asked_by;
    if (auto row = NUBO_TRY(s.query_opt(lock ? std::string_view(session_locked) : kTaskSession, agent, quest_id))) {
        f.session = row->get<Uuid>("id");
        f.plan_state = row->get<std::optional<std::string>>("plan_state");
        asked_by = row->get<std::optional<nlohmann::json>>("asked_by");
    }
    f.plan_gate = quest.get<bool>("plan_first") || (f.session && is_best_of_prework(asked_by));
    f.has_parts = NUBO_TRY(s.query_scalar<bool>(kHasParts, quest_id));
    if (!quest.get<std::optional<Uuid>>("parent_task_id")) {
        auto asking = quest.get<std::optional<std::string>>("asking");
        if (!asking) {
            auto row = NUBO_TRY(s.query_opt(kAgentAsking, agent));
            if (row) asking = row->get<std::string>(0);
        }
        f.crew = asking == "crew";
    }
    return f;
}

ResumePlan decide_resume(const ResumeFacts& f) {
    using P = ResumePlan;
    if (f.status == "cancelled")
        return P{P::Refused{"this quest was cancelled, so it will not be started. Create a new quest if the work is "
                            "still wanted"}};
    if (f.has_parts)
        return P{P::Refused{"this quest is split into parts. Resume the part that failed instead of the whole quest"}};
    if (f.crew && !f.active && !f.session)
        return P{P::Refused{"this quest runs as a crew, so split it before any work starts: create 2 to its crew size "
                            "parts with create_task part_of this quest, then start_task each part. If the work is "
                            "small, set asking ask_agent on it with update_task and start it instead"}};
    if (f.active) return P{*f.active};
    if (f.answer_saved) return P{P::Refused{"your answer is saved, and the agent will continue when it is ready"}};
    if (f.clarifying) return P{P::Clarifying{}};
    if (!f.session) return P{P::Fresh{}};
    if (f.plan_state == "awaiting" && f.plan_gate) return P{P::AwaitingPlan{*f.session}};
    if (f.plan_state == "clarifying") return P{P::Clarifying{}};
    bool reset = !f.plan_gate && (f.plan_state == "awaiting" || f.plan_state == "planning");
    return P{P::Resume{*f.session, reset}};
}

std::optional<std::string> ResumePlan::problem() const {
    if (const auto* refused = std::get_if<Refused>(&value)) return refused->text;
    if (const auto* run = std::get_if<ActiveRun>(&value)) return busy_problem(*run);
    if (const auto* plan = std::get_if<AwaitingPlan>(&value)) return awaiting_plan_problem(plan->session_id);
    if (std::holds_alternative<Clarifying>(value)) return std::string(kClarifyingProblem);
    return std::nullopt;
}

std::optional<std::string> TaskResume::problem() const {
    if (const auto* run = std::get_if<ActiveRun>(&state)) return busy_problem(*run);
    if (const auto* plan = std::get_if<AwaitingPlan>(&state)) return awaiting_plan_problem(plan->session_id);
    if (std::holds_alternative<Clarifying>(state)) return std::string(kClarifyingProblem);
    return std::nullopt;
}

std::string resume_prompt(std::string_view from, const std::optional<std::string>& note) {
    std::string extra;
    if (note) {
        auto trimmed = core::text::trim(*note);
        if (!trimmed.empty()) extra = fmt::format("\n\n{}", trimmed);
    }
    return fmt::format("[follow-up from {}]\nPick this quest back up in this same session and quest folder. Check "
                       "what is already done (diff, commits, branch, PR) before changing anything, and keep what "
                       "works.{}\n\nWhen it is finished, or you are blocked, end with the full report block as the "
                       "task prompt describes.",
                       from, extra);
}

std::string closing_note(std::string_view verb, std::string_view by, const std::optional<std::string>& reason) {
    if (reason) return fmt::format("Quest {} by {}: {}", verb, by, *reason);
    return fmt::format("Quest {} by {}", verb, by);
}

}  // namespace nubo::quests
