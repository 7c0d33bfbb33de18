#pragma once
// How a person's devices use their disks for quest workspaces and build caches, and how much of it
// could be cleared because the quests are closed and idle long enough. Each device reports its
// sizes under `workspaces` in its capabilities; that report is the device's word, read leniently.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::cleanup {

// One of the largest quest workspaces a device reports.
struct LargestWorkspace {
    Uuid task_id{};
    std::int64_t bytes = 0;
    std::int64_t temp_bytes = 0;
    std::int64_t build_bytes = 0;
};

// A device's `workspaces` report. A missing member, or one that is not an integer (or an integer
// beyond 64 signed bits), counts 0, or none for the disk sizes; `low` only when it is true; an
// entry of `largest` without a UUID id or integer bytes is left out.
struct WorkspaceReport {
    std::int64_t bytes = 0;
    std::int64_t tasks = 0;
    std::optional<std::int64_t> free_gb{};
    std::optional<std::int64_t> total_gb{};
    bool low = false;
    std::int64_t temp_bytes = 0;
    std::int64_t build_bytes = 0;
    std::int64_t seed_bytes = 0;
    std::vector<LargestWorkspace> largest{};

    // Never fails: a value that is not an object is an empty report.
    static WorkspaceReport from_value(const nlohmann::json& value);
};

// One device's summary, JSON keys in field order.
struct WorkspaceUse {
    Uuid runner_id{};
    std::string name{};
    bool online = false;
    std::int64_t bytes = 0;
    std::int64_t tasks = 0;
    std::optional<std::int64_t> free_gb{};
    std::optional<std::int64_t> total_gb{};
    bool low = false;
    std::int64_t reclaimable_bytes = 0;  // of the largest workspaces whose quests are closed
    std::int64_t reclaimable_tasks = 0;
    std::int64_t temp_bytes = 0;
    std::int64_t reclaimable_temp_bytes = 0;
    std::int64_t build_bytes = 0;
    std::int64_t seed_bytes = 0;
    std::int64_t reclaimable_cache_bytes = 0;  // build caches and seeds can always go

    void write_json(core::json::ObjectWriter& w) const;
};

// One per device of the person that is not revoked and reports its workspaces, by name. A quest
// folder is reclaimable by the runner store's closed-quest rule, with the device's own `low` as
// the disk pressure.
Result<std::vector<WorkspaceUse>> workspace_use_in(core::db::Session& s, const Uuid& user_id);

}  // namespace nubo::cleanup
