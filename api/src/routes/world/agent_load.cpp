#include "api/src/routes/world/agent_load.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/agents/agent_lookups.hpp"

namespace nubo::routes::world {

core::Task<api::ApiResult<agents::WorldAgent>> load(const api::AppState& state, const Uuid& agent) {
    auto found = co_await state.store.transact(agents::get_agent_in, agent);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found) co_return std::unexpected(api::status(404));
    co_return std::move(**found);
}

core::Task<api::ApiResult<agents::WorldAgent>> load(const api::AppState& state, const Uuid& agent,
                                                    const access::AdmittedAgent* admitted) {
    if (admitted && admitted->agent && admitted->agent->id == agent) co_return *admitted->agent;
    co_return co_await load(state, agent);
}

}  // namespace nubo::routes::world
