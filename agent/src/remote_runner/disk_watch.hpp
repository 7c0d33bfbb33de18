#pragma once
// The disk that holds the runner root, measured every five minutes: its free and total bytes as
// metrics, and a warning in the log (at most hourly) while it is nearly full.
#include "shared/src/run_recording/disk_room.hpp"

#include "core/runtime.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace nubo::remote_runner {

// Under 5 GiB free, or under 5% of a disk of known size.
bool disk_low(const run_recording::DiskSpace& space);

class DiskWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit DiskWatch(std::filesystem::path root) : root_(std::move(root)) {}

    // One reading: sets the gauges and warns when the disk is low and no warning was given in
    // the last hour. A disk that could not be measured changes nothing. True when it warned.
    bool pass(const std::optional<run_recording::DiskSpace>& space, Clock::time_point now);

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<Clock::time_point> warned_at_;
};

// Measures now and then every 300 seconds, for the life of the process.
core::Task<void> watch_disk(std::filesystem::path root);

}  // namespace nubo::remote_runner
