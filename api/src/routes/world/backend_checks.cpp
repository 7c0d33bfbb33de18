#include "api/src/routes/world/backend_checks.hpp"

#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/quests/reviewer_choice.hpp"
#include "shared/src/roster/agent_update.hpp"
#include "shared/src/runners/handoff.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/registry.hpp"

#include <nlohmann/json.hpp>

namespace nubo::routes::world {

namespace {

constexpr std::size_t kMaxModelChars = 200;

}  // namespace

api::ApiError opencode_disabled() {
    return reject(400, "opencode_disabled", std::string(backends::kOpenCodeDisabled));
}

core::Task<api::ApiResult<bool>> opencode_offered(const api::AppState& state, const Uuid& user) {
    if (backends::opencode_enabled()) co_return true;
    auto devices = co_await state.store.transact(runners::list_runners_in, user);
    if (!devices) co_return std::unexpected(internal(devices.error()));
    co_return std::ranges::any_of(*devices,
                                  [](const runners::RunnerView& d) { return backends::runner_offers_opencode(d.capabilities); });
}

core::Task<api::ApiResult<bool>> opencode_allowed_for(const api::AppState& state, const agents::WorldAgent& agent) {
    if (!agent.owner_user_id) co_return backends::opencode_enabled();
    auto device = co_await state.store.transact(runners::agent_runner_in, agent.id, *agent.owner_user_id);
    if (!device) co_return std::unexpected(internal(device.error()));
    if (!*device) co_return backends::opencode_enabled();
    co_return backends::runner_offers_opencode((*device)->capabilities);
}

core::Task<api::ApiResult<std::optional<std::string>>> invalid_cli_switch(const api::AppState& state,
                                                                         const Uuid& agent_id,
                                                                         const roster::AgentUpdate& update) {
    using Objection = std::optional<std::string>;
    if (!update.cli && !update.model) co_return Objection{};
    auto move = co_await state.store.transact(runners::queued_move_elsewhere_in, agent_id);
    if (!move) co_return std::unexpected(internal(move.error()));
    if (*move) co_return Objection("A move to " + **move + " is queued; cancel it or change the CLI there");
    if (!update.cli) co_return Objection{};

    auto handoff = co_await state.store.transact(runners::backend_change_requires_handoff_in, agent_id, *update.cli);
    if (!handoff) co_return std::unexpected(internal(handoff.error()));
    if (!*handoff) co_return Objection{};
    auto agent = co_await load(state, agent_id);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    if (!agent->owner_user_id) co_return Objection("This agent has no owner, so its CLI cannot be switched");
    auto device = co_await state.store.transact(runners::agent_runner_in, agent->id, *agent->owner_user_id);
    if (!device) co_return std::unexpected(internal(device.error()));
    if (!*device) co_return Objection("This agent has no device to switch its CLI on");

    if (backends::listed_missing(*update.cli, (*device)->capabilities))
        co_return Objection((*device)->name + " does not have the " + *update.cli + " CLI installed");
    auto model = core::text::trim(update.model ? *update.model : agent->model);
    auto chars = core::text::count_code_points(model);
    if (chars < 1 || chars > kMaxModelChars) co_return Objection("Model must be between 1 and 200 characters");
    co_return Objection{};
}

core::Task<api::ApiResult<void>> opencode_update_allowed(const api::AppState& state, const Uuid& user,
                                                        const Uuid& agent_id, const roster::AgentUpdate& update) {
    if (update.reviewer.has_value()) {
        auto choice = quests::ReviewerChoice::from_value(update.reviewer.value());
        if (choice && choice->cli == "opencode") {
            auto offered = co_await opencode_offered(state, user);
            if (!offered) co_return std::unexpected(bare(std::move(offered.error())));
            if (!*offered) co_return std::unexpected(opencode_disabled());
        }
    }
    if (update.cli == "opencode") {
        auto agent = co_await load(state, agent_id);
        if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
        if (agent->cli == "opencode") co_return api::ApiResult<void>{};
        auto allowed = co_await opencode_allowed_for(state, *agent);
        if (!allowed) co_return std::unexpected(bare(std::move(allowed.error())));
        if (!*allowed) co_return std::unexpected(opencode_disabled());
    }
    co_return api::ApiResult<void>{};
}

}  // namespace nubo::routes::world
