#include "api/src/routes/world/quest_access.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"

namespace nubo::routes::world {

core::Task<api::ApiResult<quests::AgentTask>> quest_task(const api::AppState& state, const orgs::Viewer& viewer,
                                                         const Uuid& quest) {
    auto found = co_await state.store.transact(quests::get_task_in, quest);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found) co_return std::unexpected(api::status(404));
    auto task = std::move(**found);
    // A quest of another organisation, or of none, is reported as absent.
    if (!viewer.org_id || task.org_id != viewer.org_id) co_return std::unexpected(api::status(404));
    if (viewer.role == orgs::Role::admin || task.user_id == viewer.user_id) co_return task;
    if (!task.assigned_agent_id) co_return std::unexpected(api::status(403));

    auto agent = co_await state.store.transact(agents::get_agent_in, *task.assigned_agent_id);
    if (!agent) co_return std::unexpected(internal(agent.error()));
    if (!*agent || !agents::in_viewers_org(viewer, **agent) || viewer.role != orgs::Role::write)
        co_return std::unexpected(api::status(403));
    if (agents::is_public(**agent) || agents::owned_by(**agent, viewer.user_id)) co_return task;
    co_return std::unexpected(api::status(403));
}

}  // namespace nubo::routes::world
