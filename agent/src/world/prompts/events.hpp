#pragma once
// One inbox item as the block of text that tells an agent what happened: a first line beginning
// "[event] ", the facts, and how to react.
#include "shared/src/quests/task.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <string>
#include <vector>

namespace nubo::prompts {

// `quests` are the agent's quests; only a quest assignment reads them.
std::string render_event(const inbox::InboxItem& item, const std::vector<quests::AgentTask>& quests);

}  // namespace nubo::prompts
