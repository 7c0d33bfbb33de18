#include "agent/src/remote_runner/disk_watch.hpp"

#include "agent/src/remote_runner/api.hpp"

#include "shared/src/telemetry/metrics.hpp"

#include "core/log/log.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cmath>
#include <cstdint>

namespace nubo::remote_runner {

namespace {
constexpr std::chrono::seconds kEvery{300};
constexpr std::chrono::seconds kWarnEvery{3600};
constexpr double kLowFraction = 0.05;
}  // namespace

bool disk_low(const run_recording::DiskSpace& space) {
    return space.free < run_recording::kRunFloorBytes || (space.total > 0 && space.free / space.total < kLowFraction);
}

bool DiskWatch::pass(const std::optional<run_recording::DiskSpace>& space, Clock::time_point now) {
    if (!space) return false;
    telemetry::gauge("runner_disk_free_bytes", {}, space->free);
    telemetry::gauge("runner_disk_total_bytes", {}, space->total);
    if (!disk_low(*space)) {
        warned_at_.reset();  // the next low reading warns at once
        return false;
    }
    if (warned_at_ && now - *warned_at_ < kWarnEvery) return false;
    warned_at_ = now;
    core::log::warn(kLogTarget, "Runner disk is almost full, jobs may fail to write",
                    {{"free_gb", std::round(space->free / 1e8) / 10.0},
                     {"total_gb", static_cast<std::uint64_t>(std::round(space->total / 1e9))},
                     {"root", root_.string()}});
    return true;
}

core::Task<void> watch_disk(std::filesystem::path root) {
    DiskWatch watch(std::move(root));
    auto ex = co_await core::asio::this_coro::executor;
    for (;;) {
        auto measure = [&watch] { return run_recording::disk_space(watch.root().string()); };
        auto space = co_await core::blocking(measure);
        watch.pass(space, DiskWatch::Clock::now());
        boost::asio::steady_timer timer(ex, kEvery);
        co_await timer.async_wait(core::asio::use_awaitable);
    }
}

}  // namespace nubo::remote_runner
