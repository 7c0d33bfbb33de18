#include "agent/src/remote_runner/workspaces/usage.hpp"

#include "shared/src/run_recording/disk_room.hpp"

#include <cmath>
#include <mutex>
#include <optional>

namespace nubo::remote_runner::workspaces {

namespace {

constexpr double kGiB = 1073741824.0;

struct Latest {
    std::mutex mutex;  // guards usage and root
    std::optional<Usage> usage;
    std::optional<std::filesystem::path> root;
};

Latest& latest() {
    static Latest l;
    return l;
}

}  // namespace

void record_usage(const std::filesystem::path& root, Usage usage) {
    auto& l = latest();
    std::lock_guard g(l.mutex);
    if (!l.root) l.root = root;
    l.usage = std::move(usage);
}

nlohmann::json view() {
    Usage usage;
    std::optional<std::filesystem::path> root;
    {
        auto& l = latest();
        std::lock_guard g(l.mutex);
        if (!l.usage) return nullptr;
        usage = *l.usage;
        root = l.root;
    }
    // Read without the lock: a slow disk must not hold up the scans.
    auto space = root ? run_recording::disk_space(root->string()) : std::nullopt;
    double free = space ? space->free : 0, total = space ? space->total : 0;
    nlohmann::json largest = nlohmann::json::array();
    for (const auto& q : usage.quests)
        largest.push_back({{"id", core::to_string(q.id)},
                           {"bytes", q.bytes},
                           {"temp_bytes", q.temp_bytes},
                           {"build_bytes", q.build_bytes}});
    return {{"bytes", usage.bytes},
            {"tasks", usage.tasks},
            {"temp_bytes", usage.temp_bytes},
            {"build_bytes", usage.build_bytes},
            {"seed_bytes", usage.seed_bytes},
            {"free_gb", std::floor(free / kGiB)},
            {"total_gb", std::floor(total / kGiB)},
            {"low", free < run_recording::kRunFloorBytes},
            {"largest", std::move(largest)}};
}

}  // namespace nubo::remote_runner::workspaces
