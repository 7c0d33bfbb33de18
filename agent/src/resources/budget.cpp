#include "agent/src/resources/budget.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace nubo::resources {

namespace {

constexpr std::uint64_t kLimitCeiling = std::uint64_t{1} << 50;

// An unsigned count with blanks around it and one "+" allowed in front.
std::optional<std::uint64_t> count_of(std::string text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    auto end = text.find_last_not_of(" \t\r\n");
    std::string_view trimmed(text.data() + begin, end - begin + 1);
    if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
    return core::env::parse_uint(trimmed);
}

std::optional<std::uint64_t> read_count(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return count_of(text.str());
}

std::optional<std::uint64_t> setting(const char* name) {
    auto value = core::env::get(name);
    return value ? count_of(*value) : std::nullopt;
}

// The machine's own memory: its physical pages.
std::optional<std::uint64_t> machine_memory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

bool counts(std::optional<std::uint64_t> limit) { return limit && *limit >= 1 && *limit < kLimitCeiling; }

}  // namespace

std::optional<std::uint64_t> memory_limit(std::optional<std::uint64_t> machine, std::optional<std::uint64_t> cgroup_v2,
                                          std::optional<std::uint64_t> cgroup_v1) {
    auto limit = counts(cgroup_v2) ? cgroup_v2 : counts(cgroup_v1) ? cgroup_v1 : std::nullopt;
    if (!limit) return machine;
    return machine ? std::min(*limit, *machine) : *limit;
}

Budget Budget::derive(std::uint64_t cpus, std::uint64_t memory_mb) {
    Budget b;
    b.cpus = cpus;
    b.memory_mb = memory_mb;
    std::uint64_t t = memory_mb > 384 ? memory_mb - 384 : 0;
    std::uint64_t warm = std::clamp<std::uint64_t>(3 * t / 2200, 1, 48);
    b.chat_slots = std::clamp<std::uint64_t>(std::min(2 * cpus, warm), 1, 24);
    b.work_slots = std::clamp<std::uint64_t>(std::min(t / 3840, cpus / 2), 1, 12);
    if (auto chat = setting("WORLD_INBOX_CONCURRENCY"); chat && *chat > 0) b.chat_slots = *chat;
    if (auto work = setting("WORLD_RUN_CONCURRENCY"); work && *work > 0) b.work_slots = *work;
    auto warm_setting = setting("WORLD_WARM_SESSIONS");
    b.warm_sessions = warm_setting ? *warm_setting : std::max(warm, b.chat_slots);
    return b;
}

Budget Budget::detect() {
    std::uint64_t cpus = std::thread::hardware_concurrency();
    if (cpus == 0) cpus = 2;
    auto memory = memory_limit(machine_memory(), read_count("/sys/fs/cgroup/memory.max"),
                               read_count("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
    auto b = derive(cpus, memory ? *memory >> 20 : 4096);
    core::log::info("nubo_agent::resources", "Resource budget",
                    {{"cpus", b.cpus},
                     {"memory_mb", b.memory_mb},
                     {"chat_slots", b.chat_slots},
                     {"work_slots", b.work_slots},
                     {"warm_sessions", b.warm_sessions}});
    return b;
}

}  // namespace nubo::resources
