#pragma once
// A person's answer to a plan card: approving the plan or sending it back moves the waiting task
// session on, queues the run that carries the decision, and announces it, all in the caller's
// transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/phases.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::plans {

enum class PlanDecision { not_applied, approved, redirected };
enum class PlanAnswer { no_plan_card, no_decision, not_applied, approved, redirected };

// Decides the plan of a task session of the agent that waits for one; not applied when the
// session is gone, archived or no longer awaiting. `by` is the person's name, `text` their words.
Result<PlanDecision> decide_plan_in(core::db::Session& s, const Uuid& session, const Uuid& agent, quests::PlanChoice choice,
                                    std::string_view by, std::string_view text,
                                    const std::optional<std::string_view>& via);

// Reads the card's plan and, when the trimmed text is the decision word, decides it.
Result<PlanAnswer> answer_plan_in(core::db::Session& s, const Uuid& agent, const Uuid& card, std::string_view text,
                                  std::string_view by);

// The agent's waiting presence goes back to idle once none of its sessions awaits a plan.
Result<void> clear_plan_waiting_in(core::db::Session& s, const Uuid& agent);

// Answers every open plan card of the session in the owner's name with `text`, oldest first, each
// with its "message.created"; nothing for an agent without an owner.
Result<void> settle_plan_cards_in(core::db::Session& s, const Uuid& agent, const Uuid& session, std::string_view text);

// An approval the person gave in chat, passed on by an agent (`via`): the quest's plan session is
// decided and its open cards answered. A refusal is the sentence why there was nothing to approve.
using PlanApproval = std::expected<void, std::string_view>;
Result<PlanApproval> approve_plan_in(core::db::Session& s, const Uuid& quest, std::string_view by,
                                     const std::optional<std::string>& via, std::string_view note);

}  // namespace nubo::plans
