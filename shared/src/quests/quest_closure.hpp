#pragma once
// What follows a quest's close and reopening, inside the caller's transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// Brings a failed quest back to in_progress and clears its error; a quest in any other status
// stays as it is. True when the quest was reopened. Without a quest it runs no statement.
Result<bool> reopen_quest_in(core::db::Session& s, const std::optional<Uuid>& quest);

}  // namespace nubo::quests
