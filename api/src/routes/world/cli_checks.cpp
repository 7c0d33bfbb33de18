#include "api/src/routes/world/cli_checks.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/quests/reviewer_choice.hpp"
#include "shared/src/roster/agent_update.hpp"
#include "shared/src/runners/handoff.hpp"

#include <fmt/format.h>

namespace nubo::routes::world {

namespace {

constexpr std::size_t kMostModelChars = 200;
constexpr std::string_view kNoOwner = "This agent has no owner, so its CLI cannot be switched";
constexpr std::string_view kNoDevice = "This agent has no device to switch its CLI on";
constexpr std::string_view kModelLength = "Model must be between 1 and 200 characters";

api::ApiError switch_refused(std::string sentence) { return reject(400, "invalid_cli_switch", std::move(sentence)); }

}  // namespace

api::ApiError opencode_disabled() {
    return reject(400, "opencode_disabled", std::string(backends::kOpenCodeDisabled));
}

core::Task<api::ApiResult<bool>> opencode_offered(const api::AppState& state, const Uuid& person) {
    if (backends::opencode_enabled()) co_return true;
    auto offered = co_await state.store.transact(runners::devices_offer_opencode_in, person);
    if (!offered) co_return std::unexpected(internal(offered.error()));
    co_return *offered;
}

core::Task<api::ApiResult<bool>> opencode_allowed_for(const api::AppState& state, const agents::WorldAgent& agent) {
    if (!agent.runner_id) co_return backends::enabled_here("opencode");
    auto device = co_await state.store.transact(runners::agent_device_in, agent.id);
    if (!device) co_return std::unexpected(internal(device.error()));
    if (!*device) co_return backends::enabled_here("opencode");
    co_return backends::allowed_on("opencode", &(*device)->capabilities);
}

core::Task<api::ApiResult<void>> opencode_update_allowed(const api::AppState& state, const Uuid& person,
                                                         const agents::WorldAgent& agent,
                                                         const roster::AgentUpdate& update) {
    if (update.reviewer.has_value()) {
        const auto& value = update.reviewer.value();
        auto choice = value.is_string() ? quests::ReviewerChoice::make(std::nullopt, value.get<std::string>())
                                              .value_or(quests::ReviewerChoice{})
                                        : quests::ReviewerChoice::from_value(value).value_or(quests::ReviewerChoice{});
        if (choice.cli == "opencode") {
            auto offered = co_await opencode_offered(state, person);
            if (!offered) co_return std::unexpected(std::move(offered.error()));
            if (!*offered) co_return std::unexpected(opencode_disabled());
        }
    }
    if (update.cli == "opencode" && agent.cli != "opencode") {
        auto allowed = co_await opencode_allowed_for(state, agent);
        if (!allowed) co_return std::unexpected(std::move(allowed.error()));
        if (!*allowed) co_return std::unexpected(opencode_disabled());
    }
    co_return api::ApiResult<void>{};
}

core::Task<api::ApiResult<void>> invalid_cli_switch(const api::AppState& state, const agents::WorldAgent& agent,
                                                    const roster::AgentUpdate& update) {
    if (!update.cli && !update.model) co_return api::ApiResult<void>{};
    auto elsewhere = co_await state.store.transact(runners::queued_move_elsewhere_in, agent.id);
    if (!elsewhere) co_return std::unexpected(internal(elsewhere.error()));
    if (*elsewhere)
        co_return std::unexpected(
            switch_refused(fmt::format("A move to {} is queued; cancel it or change the CLI there", **elsewhere)));
    if (!update.cli) co_return api::ApiResult<void>{};
    std::string cli = *update.cli;
    auto handoff = co_await state.store.transact(runners::backend_change_requires_handoff_in, agent.id, cli);
    if (!handoff) co_return std::unexpected(internal(handoff.error()));
    if (!*handoff) co_return api::ApiResult<void>{};
    if (!agent.owner_user_id) co_return std::unexpected(switch_refused(std::string(kNoOwner)));
    auto device = co_await state.store.transact(runners::agent_device_in, agent.id);
    if (!device) co_return std::unexpected(internal(device.error()));
    if (!*device) co_return std::unexpected(switch_refused(std::string(kNoDevice)));
    if (backends::listed_missing(cli, (*device)->capabilities))
        co_return std::unexpected(
            switch_refused(fmt::format("{} does not have the {} CLI installed", (*device)->name, cli)));
    auto model = std::string(core::text::trim(update.model.value_or(agent.model)));
    auto chars = core::text::count_code_points(model);
    if (chars == 0 || chars > kMostModelChars) co_return std::unexpected(switch_refused(std::string(kModelLength)));
    co_return api::ApiResult<void>{};
}

}  // namespace nubo::routes::world
