#pragma once
// The one SQL condition that a quest waits for a person to decide on its plan.
#include <string>
#include <string_view>

namespace nubo::quests {

// The quest (an alias of agent_tasks) is neither done nor cancelled and has a session, not
// archived, whose plan awaits approval.
std::string plan_waiting_sql(std::string_view quest);

}  // namespace nubo::quests
