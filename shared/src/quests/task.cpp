#include "shared/src/quests/task.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::quests {

namespace {

constexpr std::string_view kGetTask = "SELECT * FROM agent_tasks WHERE id = $1";

}  // namespace

AgentTask AgentTask::from_row(const core::db::Row& row) {
    AgentTask t;
    t.id = row.get<Uuid>("id");
    t.title = row.get<std::string>("title");
    t.description = row.get_opt<std::string>("description");
    t.repo = row.get_opt<std::string>("repo");
    t.status = row.get<std::string>("status");
    t.user_id = row.get<Uuid>("user_id");
    t.org_id = row.get_opt<Uuid>("org_id");
    t.assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id");
    return t;
}

Result<std::optional<AgentTask>> get_task_in(core::db::Session& s, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(kGetTask, id));
    if (!row) return std::optional<AgentTask>{};
    return std::optional<AgentTask>(AgentTask::from_row(*row));
}

}  // namespace nubo::quests
