#pragma once
// The agent as the person-facing routes answer it: its profile, what it has spent, and a switch of
// back-end or model that waits to happen where it already runs.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/runners/handoff.hpp"

#include <cstdint>
#include <optional>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

struct AgentView {
    nubo::agents::WorldAgent agent;
    double cost_usd = 0;
    std::int64_t tokens = 0;
    std::optional<runners::InPlaceSwitch> pending_switch{};

    // The profile's keys, then cost_usd, tokens and pending_switch ({cli, model} or null).
    void write_json(core::json::ObjectWriter& w) const;
};

AgentView agent_view(nubo::agents::WorldAgent agent, std::int64_t tokens, std::optional<runners::InPlaceSwitch> pending,
                     double cost_usd);
// Reads the totals and the waiting switch of the record; internal() when a read fails.
core::Task<api::ApiResult<AgentView>> view(const api::AppState& state, nubo::agents::WorldAgent agent);

}  // namespace nubo::routes::world
