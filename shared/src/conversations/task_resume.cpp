#include "shared/src/conversations/task_resume.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/plans/plan_posting.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/run_request/run_request.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>

namespace nubo::conversations {

using core::db::Session;
using quests::ResumePlan;
using quests::TaskResume;

namespace {

constexpr std::string_view kAssigned = "SELECT assigned_agent_id FROM agent_tasks WHERE id = $1";
constexpr std::string_view kApprovePlan = "UPDATE agent_sessions SET plan_state = 'approved' WHERE id = $1";
constexpr std::string_view kReactivate =
    "UPDATE agent_sessions SET status = 'active', review_rounds = 0, updated_at = NOW() WHERE id = $1";
constexpr std::string_view kReopenQuest = R"sql(
    UPDATE agent_tasks
       SET status = 'in_progress', error_message = CASE WHEN status = 'failed' THEN NULL ELSE error_message END
     WHERE id = $1 AND status NOT IN ('done', 'cancelled')
)sql";
constexpr std::string_view kContinueQuest =
    "UPDATE agent_tasks SET status = 'in_progress', error_message = NULL WHERE id = $1";
constexpr std::string_view kQueueResume = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, timeout_secs, activity, request)
    VALUES ($1, $2, $3, 'followup', 'queued', $4, $5, 'Picking the quest back up', $6)
    RETURNING id
)sql";
constexpr std::int32_t kResumeSecs = 3600;
constexpr std::string_view kQuestResumed = "Quest resumed";
constexpr std::string_view kStale = "quest changed after the clarification answer";

struct Applied {
    TaskResume outcome{};
    bool stale = false;
    bool plan_skipped = false;
    std::vector<Uuid> recheck{};
};

Result<Applied> resume_in(Session& s, const ResumeRequest& r) {
    bool own_item = r.item && clarifications::clarification_continuation_task(*r.item) == r.quest;
    auto facts = NUBO_TRY(quests::load_resume_facts_in(s, r.quest, r.agent, true, own_item));
    bool usable = false;
    if (r.item) {
        auto assigned = NUBO_TRY(s.query_scalar<std::optional<Uuid>>(kAssigned, r.quest));
        auto check = NUBO_TRY(clarifications::clarification_continuation_current_for_task_in(s, *r.item, r.quest,
                                                                                             facts.status, assigned));
        if (check == clarifications::ContinuationCheck::Stale) {
            if (!clarifications::clarification_continuation_unbound(*r.item))
                NUBO_TRY(
                    clarifications::finish_clarification_continuation_in(s, r.item->id, clarifications::kQuestChanged));
            return Applied{.stale = true};
        }
        // The session's own run that this answer interrupted does not keep it from going on.
        if (check == clarifications::ContinuationCheck::Bound && facts.active &&
            (facts.active->kind == "task" || facts.active->kind == "followup") &&
            facts.active->session_id == facts.session)
            facts.active.reset();
        usable = true;
    }

    auto plan = quests::decide_resume(facts);
    if (const auto* refused = std::get_if<ResumePlan::Refused>(&plan.value)) return fail(Error::refusal(refused->text));
    if (const auto* run = std::get_if<quests::ActiveRun>(&plan.value)) return Applied{TaskResume{*run}};
    if (const auto* waiting = std::get_if<ResumePlan::AwaitingPlan>(&plan.value)) {
        if (!usable) return Applied{TaskResume{TaskResume::AwaitingPlan{waiting->session_id}}};
        NUBO_TRY(clarifications::park_clarification_continuation_in(s, *r.item, r.quest, waiting->session_id, "plan"));
        return Applied{TaskResume{TaskResume::Parked{}}};
    }
    if (std::holds_alternative<ResumePlan::Clarifying>(plan.value)) {
        if (!usable || !facts.session) return Applied{TaskResume{TaskResume::Clarifying{}}};
        NUBO_TRY(
            clarifications::park_clarification_continuation_in(s, *r.item, r.quest, *facts.session, "clarification"));
        return Applied{TaskResume{TaskResume::Parked{}}};
    }
    if (std::holds_alternative<ResumePlan::Fresh>(plan.value)) return Applied{TaskResume{TaskResume::NoSession{}}};

    const auto& resume = std::get<ResumePlan::Resume>(plan.value);
    Applied out;
    std::string prompt = r.prompt;
    if (resume.reset_plan) {
        NUBO_TRY(s.exec(kApprovePlan, resume.session_id));
        NUBO_TRY(quests::finish_single_prework_in(s, resume.session_id));
        prompt = fmt::format("{}\n\n{}", prework::kPlanSkip, r.prompt);
        out.plan_skipped = true;
    }
    NUBO_TRY(s.exec(kReactivate, resume.session_id));
    NUBO_TRY(s.exec(kReopenQuest, r.quest));
    if (facts.status == "done")
        out.recheck = NUBO_TRY(clarifications::settle_contextual_task_clarifications_in(s, {r.quest}, kQuestResumed));
    std::optional<std::string_view> text;
    if (!r.item && r.note) text = *r.note;
    auto request = run_request::RunRequest::asked(r.from, text).value();
    auto run =
        NUBO_TRY(s.query_scalar<Uuid>(kQueueResume, resume.session_id, r.agent, r.quest, prompt, kResumeSecs, request));
    if (usable) {
        NUBO_TRY(clarifications::link_clarification_continuation_in(s, run, *r.item));
        NUBO_TRY(s.exec(kContinueQuest, r.quest));
        NUBO_TRY(clarifications::finish_clarification_continuation_in(s, r.item->id, std::nullopt));
    }
    NUBO_TRY(clarifications::adopt_saved_clarifications_in(s, run, resume.session_id, r.agent, r.quest));
    out.outcome = TaskResume{TaskResume::Resumed{resume.session_id, run}};
    return out;
}

Result<ResumePlan> preview_in(Session& s, const Uuid& agent, const Uuid& quest) {
    return quests::decide_resume(NUBO_TRY(quests::load_resume_facts_in(s, quest, agent, false, false)));
}

}  // namespace

core::Task<Result<TaskResume>> resume_task_session_with_continuation(const world::WorldStore& store,
                                                                     ResumeRequest request) {
    auto applied = co_await store.transact(resume_in, request);
    if (!applied) co_return std::unexpected(std::move(applied).error());
    if (applied->stale) co_return fail(Error::refusal(std::string(kStale)));
    // The resume is committed: neither step below may make the caller ask again.
    if (!applied->recheck.empty())
        (void)co_await clarifications::clear_clarification_waiting(store, std::move(applied->recheck));
    if (applied->plan_skipped) {
        const auto& resumed = std::get<TaskResume::Resumed>(applied->outcome.state);
        auto quest = std::optional<Uuid>(request.quest);
        auto told = co_await store.transact(plans::announce_plan_skipped_in, request.agent, resumed.session_id,
                                            resumed.run_id, quest);
        if (!told)
            core::log::warn("conversations", "The quest resumed but its skipped plan approval was not announced",
                            {{"run_id", core::to_string(resumed.run_id)}, {"error", told.error().what()}});
    }
    co_return std::move(applied->outcome);
}

core::Task<Result<ResumePlan>> resume_preview(const world::WorldStore& store, Uuid agent, Uuid quest) {
    co_return co_await store.transact(preview_in, agent, quest);
}

}  // namespace nubo::conversations
