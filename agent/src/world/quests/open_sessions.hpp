#pragma once
// What a quest start leans on before it opens the quest's task session.
#include "core/uuid.hpp"

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// The quest is assigned to an agent other than this one. No quest, no assignee or a failed read
// all count as not elsewhere: the start itself then finds out.
bool assigned_elsewhere_in(core::db::Session& s, const Uuid& quest, const Uuid& agent);

}  // namespace nubo::quests
