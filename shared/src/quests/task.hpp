#pragma once
// A quest: one row of agent_tasks, as far as the prompt texts read it.
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::quests {

struct AgentTask {
    Uuid id{};
    std::string title{};
    std::optional<std::string> description{};
    std::optional<std::string> repo{};  // the repository the quest works in; none without one
    std::string status{};               // "todo", "planning", ..., "done", "failed", "cancelled"
};

}  // namespace nubo::quests
