#pragma once
// The life of a clarification continuation in an agent's inbox: opened when a turn is prepared,
// linked to the run that consumes it, parked until the quest can continue, and tested against
// the quest it belongs to; and the checks that a main-chat clarification may still be answered
// through the item (or channel thread) it came from.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::clarifications {

inline constexpr std::string_view kInvalidContinuation = "Invalid clarification continuation";
inline constexpr std::string_view kQuestChanged = "Quest changed after the clarification answer";

// Whether a claimed item may be used. An item that is no continuation is, untouched; a bound
// continuation that no longer fits its quest is closed (under the quest's and the item's row
// locks, in that order); an unbound hand-off is only compared.
core::Task<Result<bool>> clarification_continuation_open(const world::WorldStore& store, inbox::InboxItem item);

// Records that the run consumes the item (once per pair).
Result<void> link_clarification_continuation_in(core::db::Session& s, const Uuid& run, const inbox::InboxItem& item);

// Puts a processing continuation back as pending with no time ever due (retry_at 'infinity')
// until the quest's `prerequisite` ("plan" or "clarification") is met.
Result<void> park_clarification_continuation_in(core::db::Session& s, const inbox::InboxItem& item, const Uuid& quest,
                                                const Uuid& session, std::string_view prerequisite);

// Whether the agent has a live bound continuation of the quest (parked ones count).
Result<bool> clarification_continuation_pending_with_in(core::db::Session& s, const Uuid& quest, const Uuid& agent);

enum class ContinuationCheck { Bound, Unbound, Stale };
// Whether the item is the quest's current continuation, given the quest's status and assignee as
// the caller read (and locked) them. Locks the item's row until the caller's transaction ends.
Result<ContinuationCheck> clarification_continuation_current_for_task_in(core::db::Session& s,
                                                                         const inbox::InboxItem& item,
                                                                         const Uuid& quest, std::string_view status,
                                                                         const std::optional<Uuid>& assigned);

// Whether a main-chat clarification may still be answered through the inbox item it came from.
// Locks that item until the caller's transaction ends.
Result<bool> main_clarification_source_valid_in(core::db::Session& s, const Uuid& agent,
                                                const nlohmann::json& request, const std::optional<Uuid>& context);

// Whether the agent may answer into the channel thread its owner asked in: the owner's own message
// in a channel of the agent's organisation, on a thread root or a direct reply to it, in a channel
// the owner may read.
Result<bool> clarification_channel_allowed_in(core::db::Session& s, const Uuid& agent, const nlohmann::json& channel);

}  // namespace nubo::clarifications
