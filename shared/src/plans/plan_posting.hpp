#pragma once
// Putting a plan in front of its person and moving a task session into or past the plan step
// without a person's decision: the plan card with its attention and events, automatic planning,
// and the skipped approval of a quest whose plan first is off.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/ask_cards.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::plans {

// How many characters of "Plan for "<title>" needs your approval" the agent's presence shows.
inline constexpr std::size_t kPlanDetailChars = 120;

struct PlanPost {
    quests::Asker asker{};  // its session already awaits a decision
    std::string title{};
    std::string plan{};
};

// Stores the plan card in the agent's main conversation with "message.created",
// "attention.requested" and "task.plan_ready"; false, writing nothing, when the quest, session or
// run no longer fits or the card of this run is already there.
Result<bool> post_plan_in(core::db::Session& s, const PlanPost& post, const std::optional<Uuid>& main_session);
// The agent shows "waiting" on the plan while the session still awaits a decision, with its
// "agent.status".
Result<void> show_plan_waiting_in(core::db::Session& s, const Uuid& agent, const Uuid& session, std::string_view title);
// The card, then the waiting presence; a failure of the presence does not fail the post.
core::Task<Result<void>> post_plan(const world::WorldStore& store, PlanPost post);

// Puts the task session into planning after `run` (and marks the quest plan first, except in a
// best-of prework), queueing the read-only planning run when asked. False when the quest, the
// session or the run does not allow it.
Result<bool> automatic_plan_in(core::db::Session& s, const Uuid& agent, const Uuid& quest, const Uuid& session,
                               const Uuid& run, bool replan, bool queue);

// Records that the plan is built without approval because plan first is off: "task.plan_approved"
// by Nubo, the session's open cards answered, the waiting presence ended.
Result<void> announce_plan_skipped_in(core::db::Session& s, const Uuid& agent, const Uuid& session, const Uuid& run,
                                      const std::optional<Uuid>& quest);

}  // namespace nubo::plans
