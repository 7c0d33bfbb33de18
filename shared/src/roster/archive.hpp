#pragma once
// Archiving an agent, restoring it, and the pauses that only their cause may lift: an archive,
// the organisation's (suspended, over its budget), the owner's leaving or losing their account.
// A daily-budget pause lifts itself once its day is over or the budget allows more.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

// The reason an archive pauses an agent with.
inline constexpr std::string_view kArchivedReason = "Archived";

// A pause reason that no resume of the owner or an agent's tool may lift: "Archived", or one
// beginning "Organization ", "Owner left" or "Owner account disabled" (exact case).
bool locked_pause(std::string_view reason);
// The same without "Archived": the reasons an archive keeps in place instead of its own.
bool held_by_organisation(std::string_view reason);

// Days after which an archived agent is deleted: 1 to 3650.
bool delete_days_valid(std::int64_t days);

// Archives the agent (its first archive time stays), pausing it as archived unless an
// organisation or owner reason holds it; the deletion timer is `days` from now, or none. Gives
// the deletion time; none as well when no agent has the id.
Result<std::optional<Timestamp>> archive_agent_in(core::db::Session& s, const Uuid& agent,
                                                  std::optional<std::int32_t> days);
// Restores an archived agent and lifts the archive's own pause; wakes what waits for its inbox and
// runs. False when it was not archived.
Result<bool> unarchive_agent_in(core::db::Session& s, const Uuid& agent);

// Lifts the daily-budget pauses of the agent (of every agent when none is given) whose day is over
// or whose budget allows more now; wakes each and appends agent.resumed {reason: "daily budget
// reset"} for it. The agents released, in no particular order.
Result<std::vector<Uuid>> release_budget_pauses_in(core::db::Session& s, const std::optional<Uuid>& agent);

}  // namespace nubo::roster
