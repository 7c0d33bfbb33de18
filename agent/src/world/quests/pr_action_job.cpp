#include "agent/src/world/quests/pr_action_job.hpp"

#include "agent/src/world/prompts/report.hpp"
#include "agent/src/world/prompts/verdict.hpp"
#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/pr_actions/action_rules.hpp"

#include <nlohmann/json.hpp>

namespace nubo::quests {

namespace {

constexpr std::string_view kSchedule =
    "SELECT id, agent_id, action, task_id, on_event, fired FROM schedules WHERE run_id = $1 AND kind = 'action'";
constexpr std::string_view kQuestRecord = R"sql(
    SELECT repo, pr_url, pr_number, branch, status, published_head, published_head_at FROM agent_tasks WHERE id = $1)sql";
// When the work last changed: the newest task or follow-up run that did change it.
constexpr std::string_view kLastChange = R"sql(
    SELECT max(created_at) FROM session_runs
     WHERE task_id = $1 AND kind IN ('task', 'followup') AND NOT unchanged_work)sql";
constexpr std::string_view kLatestReview = R"sql(
    SELECT r.output FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
     WHERE r.task_id = $1 AND r.kind = 'review' AND s.role = 'review' AND NOT COALESCE(s.asked_by ? 'compare', false)
       AND (r.status = 'completed' OR r.cause = 'no_verdict')
       AND ($2::timestamptz IS NULL OR r.created_at > $2)
     ORDER BY r.created_at DESC, r.id DESC LIMIT 1)sql";
constexpr std::string_view kLatestReport = R"sql(
    SELECT output FROM session_runs
     WHERE task_id = $1 AND kind IN ('task', 'followup') AND status = 'completed' AND NOT unchanged_work
     ORDER BY created_at DESC, id DESC LIMIT 1)sql";
// An enabled approval of the owner (alone or in the agent's organisation) or of the organisation
// that lists the repository, in any letter case.
constexpr std::string_view kGrantsRepo = R"sql(
    SELECT EXISTS (
        SELECT 1 FROM world_rules r
         WHERE r.enabled AND r.scope = 'allow'
           AND ((r.user_id = $1 AND (r.org_id IS NULL OR r.org_id IS NOT DISTINCT FROM $2))
                OR (r.user_id IS NULL AND r.org_id = $2))
           AND EXISTS (SELECT 1 FROM unnest(r.github_repos) g WHERE lower(g) = lower($3))))sql";

}  // namespace

Result<pr_actions::ActionJob> pr_action_job_in(core::db::Session& s, const Uuid& run) {
    auto schedule = NUBO_TRY(s.query_opt(kSchedule, run));
    if (!schedule) return std::unexpected(Error("the scheduled action was deleted before it ran"));
    auto action = schedule->get_opt<nlohmann::json>("action");
    if (!action || action->is_null()) return std::unexpected(Error("the schedule holds no action"));
    auto wanted = core::json::read<pr_actions::ActionSpec>(action->dump());
    if (!wanted) return std::unexpected(Error(wanted.error()));
    auto quest = schedule->get_opt<Uuid>("task_id");
    if (!quest) return std::unexpected(Error("the action has no quest"));
    auto agent = NUBO_TRY(agents::get_agent_in(s, schedule->get<Uuid>("agent_id")));
    if (!agent) return std::unexpected(Error("the agent is gone"));
    auto record = NUBO_TRY(s.query_opt(kQuestRecord, *quest));
    if (!record) return std::unexpected(Error("the quest is gone"));

    pr_actions::Facts facts;
    facts.quest_repo = record->get_opt<std::string>("repo");
    facts.quest_branch = record->get_opt<std::string>("branch");
    facts.quest_cancelled = record->get<std::string>("status") == "cancelled";
    facts.published_head = record->get_opt<std::string>("published_head");
    if (auto url = record->get_opt<std::string>("pr_url"))
        if (auto pr = git_names::TrackedPr::parse(*url)) facts.quest_pr = pr->number;
    auto changed = NUBO_TRY(s.query_scalar<std::optional<Timestamp>>(kLastChange, *quest));
    // No review output at all is no review; an output without a verdict is a review without one.
    if (auto review = NUBO_TRY(s.query_opt(kLatestReview, *quest, changed)))
        if (auto output = review->get_opt<std::string>("output")) {
            std::optional<std::string> verdict;
            if (auto parsed = prompts::parse_verdict(*output)) verdict = parsed->verdict;
            facts.review = pr_actions::review_from_verdict(verdict);
        }
    if (auto report = NUBO_TRY(s.query_opt(kLatestReport, *quest)))
        if (auto output = report->get_opt<std::string>("output"))
            if (auto parsed = prompts::parse_report(*output)) facts.checks = pr_actions::checks_on_record(parsed->checks);
    if (facts.quest_repo)
        facts.granted = NUBO_TRY(s.query_scalar<bool>(kGrantsRepo, agent->owner_user_id, agent->org_id, *facts.quest_repo));

    return pr_actions::ActionJob{
        .schedule_id = schedule->get<Uuid>("id"),
        .spec = std::move(*wanted),
        .facts = std::move(facts),
        .trigger_problem = pr_actions::trigger_problem(schedule->get_opt<std::string>("on_event"),
                                                       schedule->get_opt<nlohmann::json>("fired")),
    };
}

}  // namespace nubo::quests
