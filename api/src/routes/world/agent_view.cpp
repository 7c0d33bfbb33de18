#include "api/src/routes/world/agent_view.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/roster/spend.hpp"

namespace nubo::routes::world {

namespace {

struct Extras {
    std::pair<double, std::int64_t> cost;
    std::optional<runners::InPlaceSwitch> pending;
};

Result<Extras> extras_in(core::db::Session& s, const Uuid& agent) {
    return Extras{NUBO_TRY(roster::agent_cost_in(s, agent)), NUBO_TRY(runners::in_place_switch_in(s, agent))};
}

}  // namespace

void AgentView::write_json(core::json::ObjectWriter& w) const {
    agent.write_json(w);
    w.field("cost_usd", cost_usd).integer("tokens", tokens);
    if (!pending_switch) {
        w.null("pending_switch");
        return;
    }
    std::string inner;
    core::json::ObjectWriter sw(inner);
    sw.string("cli", pending_switch->first).string("model", pending_switch->second);
    sw.close();
    w.raw("pending_switch", inner);
}

AgentView agent_view(agents::WorldAgent agent, std::int64_t tokens, std::optional<runners::InPlaceSwitch> pending,
                     double cost_usd) {
    return AgentView{std::move(agent), cost_usd, tokens, std::move(pending)};
}

core::Task<api::ApiResult<AgentView>> view(const api::AppState& state, agents::WorldAgent agent) {
    auto read = co_await state.store.transact(extras_in, agent.id);
    if (!read) co_return std::unexpected(internal(read.error()));
    co_return agent_view(std::move(agent), read->cost.second, std::move(read->pending), read->cost.first);
}

}  // namespace nubo::routes::world
