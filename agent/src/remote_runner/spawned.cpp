#include "agent/src/remote_runner/spawned.hpp"

#include "agent/src/cli/process_tree.hpp"

namespace nubo::remote_runner {

std::vector<std::uint32_t> live_pids(const cli::SpawnSink& sink) {
    std::vector<std::uint32_t> out;
    if (!sink) return out;
    std::lock_guard g(sink->mutex);
    for (const auto& r : sink->records)
        if (r.start_us && cli::process_start_us(r.pid) == r.start_us) out.push_back(r.pid);
    return out;
}

bool spawned_by(const cli::SpawnSink& sink, std::uint32_t pid) {
    if (!sink) return false;
    std::lock_guard g(sink->mutex);
    for (const auto& r : sink->records)
        if (r.pid == pid && r.start_us && cli::process_start_us(pid) == r.start_us) return true;
    return false;
}

core::Task<void> terminate_processes(cli::SpawnSink sink) {
    auto pids = live_pids(sink);
    if (pids.empty()) co_return;
    co_await cli::kill_process_trees(std::move(pids));
}

}  // namespace nubo::remote_runner
