#pragma once
// A quest: one row of agent_tasks, as far as the prompt texts and the quest access check read it.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::quests {

struct AgentTask {
    Uuid id{};
    std::string title{};
    std::optional<std::string> description{};
    std::optional<std::string> repo{};  // the repository the quest works in; none without one
    std::string status{};               // "todo", "planning", ..., "done", "failed", "cancelled"
    Uuid user_id{};                     // the person the quest belongs to
    std::optional<Uuid> org_id{};
    std::optional<Uuid> assigned_agent_id{};

    static AgentTask from_row(const core::db::Row& row);
};

// The quest; none when no quest has that id.
Result<std::optional<AgentTask>> get_task_in(core::db::Session& s, const Uuid& id);

}  // namespace nubo::quests
