#pragma once
// Carrying a person's clarification answers from one run of a quest to the run that follows it.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::clarifications {

// When both runs have the same agent and quest (and session, with same_session), the successor
// takes over the source run's consumed continuations and the person's answers to its cards.
Result<void> transfer_clarification_resources_in(core::db::Session& s, const Uuid& source, const Uuid& successor,
                                                 bool same_session);

// Folds the answers saved while the quest waited into the queued run's prompt and closes their
// inbox items; items the quest no longer fits are closed with a reason. The number adopted.
Result<std::int64_t> adopt_saved_clarifications_in(core::db::Session& s, const Uuid& run, const Uuid& session,
                                                   const Uuid& agent, const Uuid& quest);

// Closes a continuation item (a parked one too), with the reason when one is given.
Result<void> finish_clarification_continuation_in(core::db::Session& s, std::int64_t item,
                                                  std::optional<std::string_view> error);

}  // namespace nubo::clarifications
