#pragma once
// What a session's asked_by says about its part in a quest: a prework step before big work, or a
// judge comparing attempts; and whether a run still holds a quest's single prework phase.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}
namespace nubo::inbox {
struct InboxItem;
}

namespace nubo::quests {

// The session is in the shared step before a best-of quest's attempts fan out.
bool is_best_of_prework(const std::optional<nlohmann::json>& asked_by);
// asked_by's before_big_work_phase when it is "pending" or "planning".
std::optional<std::string> single_prework_phase(const std::optional<nlohmann::json>& asked_by);
// In single prework, and the run is the one queued to retry the step.
bool single_prework_retry(const std::optional<nlohmann::json>& asked_by, const Uuid& run);
// In single prework, whether the step was started automatically.
std::optional<bool> single_prework_automatic(const std::optional<nlohmann::json>& asked_by);

// The SQL condition, over the quest row named `alias`, that the quest is open and a session of
// it that is not archived waits for a decision on its plan. The alias is a name of the calling
// query, never outside text.
std::string plan_waiting_sql(std::string_view alias);

// A person's decision on a plan: "approve" or "redirect" (trimmed, any case).
enum class PlanChoice { approve, redirect };
std::optional<PlanChoice> plan_choice(std::string_view text);

// The prompts that carry a person's plan decision (`by` their name, `words` what they wrote) into
// the waiting task session; a bare "approve" or "redirect" adds no words of its own.
std::string plan_approved_prompt(std::string_view by, std::string_view words);
std::string plan_redirect_prompt(std::string_view by, std::string_view words);
std::string best_of_plan_approved_prompt(std::string_view by, std::string_view words, std::string_view plan);

// A plan that waits for its owner's approval.
struct WaitingPlan {
    Uuid task_id{};
    std::string title{};
    std::string agent_name{};
    std::optional<Uuid> card_id{};
    std::string plan{};  // empty when no card was found

    static WaitingPlan from_row(const core::db::Row& row);
};
// Up to five plans that sessions of the agent's owner's agents in its organisation wait on, newest
// session update first, each with its newest card.
Result<std::vector<WaitingPlan>> waiting_plans_in(core::db::Session& s, const Uuid& agent);
// The note that tells an agent which plans wait and how an approval counts; empty for none.
std::string waiting_plans_note(const std::vector<WaitingPlan>& plans);

// What one best-of attempt cost.
struct AttemptCost {
    Uuid session_id{};
    std::optional<std::int16_t> attempt{};
    std::string backend{};
    std::string model{};
    double cost_usd = 0;

    static AttemptCost from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};
nlohmann::json to_value(const std::vector<AttemptCost>& costs);

struct AttemptsOutcome {
    enum class Kind { not_recorded, still_running, one_finished, several_finished, none_finished };
    Kind kind = Kind::not_recorded;
    std::vector<Uuid> finished{};  // in attempt order
    bool operator==(const AttemptsOutcome&) const = default;
};
// The quest's attempt sessions in attempt order with their attempt_state.
AttemptsOutcome attempts_outcome(const std::vector<std::pair<Uuid, std::string>>& attempts);

// Some message of the batch is the owner's own words (not an agent posting for them).
bool owner_spoke(const std::vector<inbox::InboxItem>& items);
// The quests the items name, each once, in order of first appearance.
std::vector<Uuid> referenced_task_ids(const std::vector<inbox::InboxItem>& items);
// The quests the items name, repeats kept, leaving out items that only come from a subscription.
std::vector<Uuid> inbox_task_ids(const std::vector<inbox::InboxItem>& items);
// A JSON object with a text "status" or a text "summary".
bool is_report(std::string_view text);
// The sessions a judge compares: asked_by's "compare" when it is an array, its UUID texts in order.
std::optional<std::vector<Uuid>> compare_candidates(const std::optional<nlohmann::json>& asked_by);

// The run is the current run of the session's single prework phase: a completed task or
// follow-up of the session's agent and quest, not steered elsewhere, in a task session that is
// not archived and whose phase is pending or planning, with no other such run of the session
// queued, running, or completed later.
Result<bool> owns_single_prework_in(core::db::Session& s, const Uuid& session_id, const Uuid& run_id);
// Ends the session's single prework step (its before_big_work keys go); a session not in it is
// left alone.
Result<void> finish_single_prework_in(core::db::Session& s, const Uuid& session_id);

// A task or follow-up run of the session newer than `run` carries the work on; a run cancelled
// by a stop request before it started does not.
Result<bool> newer_run_in(core::db::Session& s, const Uuid& session, const Uuid& run);

// Appends the "task.plan_approved" that Nubo records when a plan is built without approval
// because plan first is off for the quest.
Result<void> plan_skipped_event_in(core::db::Session& s, const Uuid& agent, const Uuid& session, const Uuid& run,
                                   const std::optional<Uuid>& quest);

// Activities of the run that follows a plan decision.
inline constexpr std::string_view kImplementingApprovedPlan = "Implementing the approved plan";
inline constexpr std::string_view kReworkingPlan = "Reworking the plan";
inline constexpr std::string_view kPreparingAttempts = "Preparing the attempts";
inline constexpr std::string_view kPlanningBeforeBuilding = "Planning before building";

// Queues the follow-up run that carries a plan decision or a planning request into the task
// session; it takes over the source run's clarification answers (same session only) and the
// answers saved for the quest while it waited. The new run's id.
Result<Uuid> queue_plan_run_in(core::db::Session& s, const Uuid& session, const Uuid& agent,
                               const std::optional<Uuid>& quest, std::string_view prompt, std::string_view activity,
                               const std::optional<Uuid>& source_run);

}  // namespace nubo::quests
