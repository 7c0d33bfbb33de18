// Withdrawing queued runs and stopping running ones on request.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "shared/src/runs/stopping.hpp"

#include <vector>

namespace nubo::runner_server {

core::Task<Result<bool>> RunnerCoordinator::withdraw_queued_run(Uuid run_id, std::string by) const {
    co_return co_await store_.transact(runs::withdraw_queued_in, run_id, std::string_view(by));
}

core::Task<Result<bool>> RunnerCoordinator::stop_run(Uuid run_id, std::string by) const {
    auto leased = co_await store_.transact(runs::request_stop_in, run_id, std::string_view(by));
    if (!leased) co_return std::unexpected(std::move(leased.error()));
    if (!*leased) co_return co_await withdraw_queued_run(run_id, std::move(by));
    if (!**leased) co_return true;
    auto failed = co_await store_.transact(runs::fail_stopped_in, run_id, std::string_view(by));
    if (!failed) co_return std::unexpected(std::move(failed.error()));
    if (!*failed) co_return true;
    // Settled as a run whose lease ended: its cause is the stop note it now carries.
    std::vector<Uuid> stopped;
    stopped.push_back(run_id);
    auto settled = co_await handle_expired(std::move(stopped));
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    co_return true;
}

}  // namespace nubo::runner_server
