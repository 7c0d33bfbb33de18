// Stopping and withdrawing runs from outside the runner that executes them.
#include "agent/src/world/runner_server/coordinator.hpp"
#include "shared/src/runs/run_stops.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::runner_server {

core::Task<Result<bool>> RunnerCoordinator::stop_run(Uuid run_id, std::string by) const {
    auto leased = co_await store_.transact(runs::request_stop_in, run_id, by);
    if (!leased) co_return std::unexpected(std::move(leased).error());
    if (!*leased) co_return co_await withdraw_queued_run(run_id, std::move(by));
    // A run of the world worker: the worker reads the request and ends the run itself.
    if (!**leased) co_return true;
    auto note = runs::stop_note(by);
    auto failed = co_await store_.transact(runs::stop_runner_run_in, run_id, note);
    if (!failed) co_return std::unexpected(std::move(failed).error());
    // Ended meanwhile by its own completion: nothing left to settle.
    if (!*failed) co_return true;
    std::vector<Uuid> stopped{run_id};
    auto settled = co_await handle_expired(std::move(stopped));
    if (!settled) co_return std::unexpected(std::move(settled).error());
    co_return true;
}

core::Task<Result<bool>> RunnerCoordinator::withdraw_queued_run(Uuid run_id, std::string by) const {
    co_return co_await store_.transact(runs::withdraw_queued_in, run_id, by);
}

}  // namespace nubo::runner_server
