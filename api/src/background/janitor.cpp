#include "api/src/background/janitor.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/state.hpp"
#include "core/log/log.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/upkeep.hpp"

#include <boost/asio/steady_timer.hpp>

namespace nubo::background {

namespace {

constexpr const char* kTarget = "nubo_api";
constexpr std::chrono::seconds kTickGap{15};
constexpr std::chrono::seconds kMinute{60};
constexpr std::chrono::seconds kHour{3600};

using runner_server::RunnerCoordinator;
constexpr std::int64_t kCompletionBatch = 20;

// Completions stored on a lease whose settling stalled for 120 s are settled as the route would
// have; one that fails keeps its payload and comes round again.
core::Task<void> recover_completions(const api::AppState& state, const RunnerCoordinator& coordinator) {
    auto pending = co_await state.store.transact(runners::pending_completions_in, kCompletionBatch);
    if (!pending) {
        core::log::error(kTarget, "failed to load pending runner completions", {{"error", pending.error().what()}});
        co_return;
    }
    for (auto& [lease, completion] : *pending) {
        const auto lease_text = core::to_string(lease.lease_id);
        auto fail = [&](const Error& e) {
            core::log::error(kTarget, "failed to recover runner completion", {{"error", e.what()}, {"lease_id", lease_text}});
        };
        if (!completion) {
            fail(completion.error());
            continue;
        }
        auto settled = co_await coordinator.complete(lease, std::move(*completion));
        if (!settled) {
            fail(settled.error());
            continue;
        }
        auto closed = co_await state.store.transact(runners::finish_completion_in, lease.lease_id, lease.runner_id);
        if (!closed)
            core::log::error(kTarget, "failed to close recovered completion",
                             {{"error", closed.error().what()}, {"lease_id", lease_text}});
    }
}

core::Task<void> expire_stale_leases(const api::AppState& state, const RunnerCoordinator& coordinator) {
    auto expired = co_await state.store.transact(runners::expire_stale_in);
    if (!expired) {
        core::log::error(kTarget, "runner lease sweep failed", {{"error", expired.error().what()}});
        co_return;
    }
    if (expired->empty()) co_return;
    core::log::warn(kTarget, "expired stale runner leases", {{"count", expired->size()}});
    auto settled = co_await coordinator.handle_expired(std::move(*expired));
    if (!settled)
        core::log::error(kTarget, "failed to finalize expired runner leases", {{"error", settled.error().what()}});
}

// The first failing move stops the pass; the rest are tried at the next tick.
core::Task<void> apply_pending_moves(const api::AppState& state) {
    auto agents = co_await state.store.transact(runners::agents_with_pending_move_in);
    Result<void> applied = agents ? Result<void>{} : Result<void>(std::unexpected(agents.error()));
    if (agents) {
        for (const auto& agent : *agents) {
            applied = co_await runners::apply_pending_move(state.store, agent);
            if (!applied) break;
        }
    }
    if (!applied) core::log::error(kTarget, "pending device moves failed", {{"error", applied.error().what()}});
}

core::Task<void> realign_session_devices(const api::AppState& state) {
    auto agents = co_await state.store.transact(runners::realign_session_devices_in);
    if (!agents) {
        core::log::error(kTarget, "realigning session devices failed", {{"error", agents.error().what()}});
        co_return;
    }
    for (const auto& agent : *agents)
        core::log::warn(kTarget, "gave a device to first turns that were waiting without one",
                        {{"agent_id", core::to_string(agent)}});
}

// Flagged agents leave the selection until something clears their status: once per episode.
core::Task<void> flag_stalled_on_offline_device(const api::AppState& state) {
    auto stalled = co_await state.store.transact(runners::stalled_on_offline_device_in);
    if (!stalled) {
        core::log::error(kTarget, "offline device check failed", {{"error", stalled.error().what()}});
        co_return;
    }
    for (const auto& [agent, device] : *stalled) {
        std::optional<std::string> detail = runners::offline_device_detail(device);
        core::log::info(kTarget, "agent waiting on an offline device",
                        {{"agent_id", core::to_string(agent)}, {"device", device}});
        auto flagged = co_await state.store.transact(roster::set_agent_status_in, agent, std::string("error"), detail);
        if (!flagged)
            core::log::error(kTarget, "failed to flag agent waiting on an offline device",
                             {{"error", flagged.error().what()}, {"agent_id", core::to_string(agent)}});
    }
}

core::Task<void> janitor(api::StatePtr state) {
    JanitorGates gates(JanitorGates::Clock::now());
    core::asio::steady_timer timer(co_await core::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(kTickGap);
        co_await timer.async_wait(core::asio::use_awaitable);
        co_await janitor_tick(state, gates.tick(JanitorGates::Clock::now()));
    }
}

}  // namespace

JanitorGates::JanitorGates(Clock::time_point start) : minute_(start), hour_(start - kHour) {}

JanitorGates::Due JanitorGates::tick(Clock::time_point now) {
    Due due;
    if (now - minute_ >= kMinute) {
        minute_ = now;
        due.minute = true;
    }
    if (now - hour_ >= kHour) {
        hour_ = now;
        due.hour = true;
    }
    return due;
}

core::Task<void> janitor_tick(api::StatePtr state, JanitorGates::Due due) {
    // The slower passes keep their places in this order: quick-chat replies, merged and cancelled
    // quests, withdrawn follow-ups, daily budgets and archived agents come before these two.
    if (due.minute) {
        co_await realign_session_devices(*state);
        co_await flag_stalled_on_offline_device(*state);
    }
    // Hourly: finished timers and empty failed main turns.
    RunnerCoordinator coordinator(state->store);
    // Stored completions are settled first, so that a finished run is not expired.
    co_await recover_completions(*state, coordinator);
    co_await expire_stale_leases(*state, coordinator);
    co_await apply_pending_moves(*state);
}

void sweep_runner_leases(const core::Executor& executor, api::StatePtr state) {
    core::spawn(executor, janitor(std::move(state)), "runner lease janitor");
}

}  // namespace nubo::background
