#include "api/src/routes/runner_work.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/routes/runner_auth.hpp"
#include "api/src/state.hpp"
#include "core/log/log.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/runners/claims.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/presence.hpp"
#include "shared/src/runners/tokens.hpp"

#include <algorithm>

namespace nubo::routes {

namespace {

constexpr std::string_view kTarget = "nubo_api";
constexpr const char* kCapabilitiesNotObject = "Runner capabilities must be an object";
constexpr const char* kRunnerRevoked = "Runner is revoked";

bool wants_turns(const std::vector<std::string>& kinds) {
    return kinds.empty() || std::ranges::find(kinds, "turn") != kinds.end();
}

// Holds or releases the device's queued runs for its disk; a failure only warns.
core::Task<void> hold_for_disk(const api::AppState& state, const Uuid& runner_id, bool disk_low) {
    auto changed = co_await state.store.transact(runners::set_disk_wait_in, runner_id, disk_low);
    if (!changed) {
        core::log::warn(kTarget, "disk wait update failed during runner heartbeat",
                        {{"error", changed.error().what()}, {"runner_id", core::to_string(runner_id)}});
    } else if (*changed > 0) {
        core::log::info(kTarget, "Marked queued runs as waiting for disk space or released them",
                        {{"runner_id", core::to_string(runner_id)},
                         {"runs", std::to_string(*changed)},
                         {"low", disk_low ? "true" : "false"}});
    }
}

// Places agents that have no device on this one and wakes it for their work; a failure only warns.
core::Task<void> adopt(const api::AppState& state, const Uuid& runner_id) {
    auto placed = co_await runners::adopt_stranded(state.store, runner_id, std::nullopt);
    if (!placed) {
        core::log::warn(kTarget, "could not place agents on a runner", {{"error", placed.error().what()}});
        co_return;
    }
    if (placed->empty()) co_return;
    core::log::info(kTarget, "Put agents with no device on this runner",
                    {{"runner_id", core::to_string(runner_id)}, {"count", std::to_string(placed->size())}});
    state.runner_wakes.wake(runner_id);
}

// The inbox step of a claim: one ready agent reserved, its turn queued, the reservation let go.
core::Task<Result<void>> queue_ready_turn(const api::AppState& state,
                                          const runner_server::RunnerCoordinator& coordinator, const Uuid& runner_id) {
    auto agent = co_await state.store.transact(runners::claim_inbox_agent_in, runner_id);
    if (!agent) co_return std::unexpected(agent.error());
    if (!*agent) co_return Result<void>{};
    auto prepared = co_await coordinator.prepare_claimed_turn(**agent);
    auto released = co_await state.store.transact(runners::release_inbox_agent_in, **agent, runner_id);
    if (!released) co_return released;
    co_return prepared;
}

core::Task<void> announce_direct_start(const api::AppState& state, const runners::RunnerJob& job) {
    auto event = events::NewEvent::make("run.started");
    event.agent_id = job.agent_id;
    event.session_id = job.session_id;
    event.run_id = job.run_id;
    event.payload = {{"run_kind", job.kind}, {"quiet", true}};
    // The job stands whether or not its start was recorded.
    (void)co_await state.store.transact(events::emit_in, event, std::nullopt);
}

}  // namespace

core::Task<api::ApiResult<runners::RunnerView>> beat(const api::AppState& state, const runners::RunnerHeartbeat& heartbeat,
                                                     Uuid runner_id) {
    if (!heartbeat.capabilities.is_object())
        co_return std::unexpected(problem(400, "invalid_capabilities", kCapabilitiesNotObject));

    std::vector<Uuid> leases(heartbeat.leases.begin(),
                             heartbeat.leases.begin() +
                                 static_cast<std::ptrdiff_t>(std::min(heartbeat.leases.size(), kMaxBeatLeases)));
    if (!leases.empty()) {
        auto renewed = co_await state.store.transact(runners::heartbeat_leases_in, runner_id, leases);
        if (!renewed) co_return std::unexpected(internal(renewed.error()));
    }

    auto runner = co_await state.store.transact(runners::record_presence_in, runner_id, heartbeat.capabilities);
    if (!runner) co_return std::unexpected(internal(runner.error()));
    if (!*runner) co_return std::unexpected(problem(409, "runner_unavailable", kRunnerRevoked));

    co_await hold_for_disk(state, runner_id, heartbeat.disk_low);
    co_await adopt(state, runner_id);
    co_return std::move(**runner);
}

core::Task<Result<std::optional<runners::RunnerJob>>> claim_job(const api::AppState& state, Uuid runner_id,
                                                                std::vector<std::string> kinds) {
    using Claimed = std::optional<runners::RunnerJob>;
    const runner_server::RunnerCoordinator coordinator(state.store);
    if (wants_turns(kinds)) {
        auto queued = co_await queue_ready_turn(state, coordinator, runner_id);
        if (!queued) co_return std::unexpected(queued.error());
    }

    auto token = runners::random_token();
    if (!token) co_return std::unexpected(token.error());
    auto claimed = co_await state.store.transact(runners::claim_kinds_in, runner_id, kinds, *token);
    if (!claimed) co_return std::unexpected(claimed.error());
    if (!*claimed) co_return Claimed{};

    const auto lease_id = (*claimed)->lease_id;
    auto job = co_await coordinator.build_job(std::move(**claimed), std::move(*token));
    if (job) {
        if (job->kind == "direct") co_await announce_direct_start(state, *job);
        co_return Claimed(std::move(*job));
    }

    // The job cannot be built: the claim is undone and its run settled as failed.
    const std::string text = job.error().what();
    auto failed = co_await state.store.transact(runners::fail_claim_in, lease_id, runner_id, text);
    if (!failed) co_return std::unexpected(failed.error());
    if (*failed) {
        std::vector<Uuid> runs{**failed};
        auto settled = co_await coordinator.handle_expired(std::move(runs));
        if (!settled) co_return std::unexpected(settled.error());
    }
    co_return std::unexpected(job.error());
}

}  // namespace nubo::routes
