#pragma once
// How much parallel work this machine takes: conversation turns, runs and warm back-end sessions,
// sized by its processors and the memory the process may use.
#include <cstdint>
#include <optional>

namespace nubo::resources {

struct Budget {
    std::uint64_t cpus = 2;
    std::uint64_t memory_mb = 4096;
    std::uint64_t chat_slots = 1;
    std::uint64_t work_slots = 1;
    std::uint64_t warm_sessions = 1;

    // Reads the machine, applies WORLD_INBOX_CONCURRENCY, WORLD_RUN_CONCURRENCY and
    // WORLD_WARM_SESSIONS, and logs the result. Never fails.
    static Budget detect();
    // The counts for a machine of that size, before the log line.
    static Budget derive(std::uint64_t cpus, std::uint64_t memory_mb);
};

// The memory limit in bytes: the container's limit when it has one below 2^50, the smaller of it
// and the machine's memory; none when neither is known.
std::optional<std::uint64_t> memory_limit(std::optional<std::uint64_t> machine,
                                          std::optional<std::uint64_t> cgroup_v2,
                                          std::optional<std::uint64_t> cgroup_v1);

}  // namespace nubo::resources
