#pragma once
// How much of the runner's disk its quests take, as the latest scan found it.
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace nubo::remote_runner::workspaces {

struct QuestUse {
    Uuid id{};
    std::uint64_t bytes = 0;  // temp folders and checkout
    std::uint64_t temp_bytes = 0;
    std::uint64_t build_bytes = 0;  // rebuildable output; 0 while the quest runs
};

struct Usage {
    std::vector<QuestUse> quests;  // the largest, at least 50 MiB each, at most 100
    std::uint64_t bytes = 0;
    std::uint64_t tasks = 0;  // quest folders found
    std::uint64_t temp_bytes = 0;
    std::uint64_t build_bytes = 0;
    std::uint64_t seed_bytes = 0;
};

// Keeps a finished scan of `root` as the latest (the first root given stays the one measured).
void record_usage(const std::filesystem::path& root, Usage usage);

// The latest scan with the disk it lies on, as the capabilities report carries it; null before
// the first scan.
nlohmann::json view();

}  // namespace nubo::remote_runner::workspaces
