#pragma once
// The questions still waiting for a decision in quest rooms.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::clarifications {

// Per quest (its meta "task_id"), the open and passed-up questions, oldest first, as id and text;
// quests without any are absent. No quests, no query.
Result<std::map<Uuid, std::vector<std::pair<Uuid, std::string>>>> open_questions_by_quest_in(
    core::db::Session& s, const std::vector<Uuid>& quests);

}  // namespace nubo::clarifications
