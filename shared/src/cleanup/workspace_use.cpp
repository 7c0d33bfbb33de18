#include "shared/src/cleanup/workspace_use.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/runners/closed_task.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <string_view>

namespace nubo::cleanup {

namespace {

constexpr std::string_view kDevices = R"sql(
    SELECT id, name, status, capabilities->'workspaces' AS workspaces FROM world_runners
     WHERE owner_user_id = $1 AND status <> 'revoked' AND jsonb_typeof(capabilities->'workspaces') = 'object'
     ORDER BY name, id)sql";

// The member as a signed 64-bit integer, when it is one.
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The device's numbers may be anything up to the largest 64-bit value: sums stop there.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? std::numeric_limits<std::int64_t>::min()
                                                         : std::numeric_limits<std::int64_t>::max();
    return sum;
}

std::optional<LargestWorkspace> largest_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return std::nullopt;
    auto task = core::parse_uuid(id->get_ref<const std::string&>());
    auto bytes = integer(entry, "bytes");
    if (!task || !bytes) return std::nullopt;
    return LargestWorkspace{*task, *bytes, integer(entry, "temp_bytes").value_or(0),
                            integer(entry, "build_bytes").value_or(0)};
}

}  // namespace

WorkspaceReport WorkspaceReport::from_value(const nlohmann::json& v) {
    WorkspaceReport r;
    if (!v.is_object()) return r;
    r.bytes = integer(v, "bytes").value_or(0);
    r.tasks = integer(v, "tasks").value_or(0);
    r.free_gb = integer(v, "free_gb");
    r.total_gb = integer(v, "total_gb");
    auto low = v.find("low");
    r.low = low != v.end() && low->is_boolean() && low->get<bool>();
    r.temp_bytes = integer(v, "temp_bytes").value_or(0);
    r.build_bytes = integer(v, "build_bytes").value_or(0);
    r.seed_bytes = integer(v, "seed_bytes").value_or(0);
    if (auto largest = v.find("largest"); largest != v.end() && largest->is_array())
        for (const auto& entry : *largest)
            if (auto e = largest_entry(entry)) r.largest.push_back(*e);
    return r;
}

void WorkspaceUse::write_json(core::json::ObjectWriter& w) const {
    w.field("runner_id", runner_id)
        .field("name", name)
        .field("online", online)
        .field("bytes", bytes)
        .field("tasks", tasks)
        .field("free_gb", free_gb)
        .field("total_gb", total_gb)
        .field("low", low)
        .field("reclaimable_bytes", reclaimable_bytes)
        .field("reclaimable_tasks", reclaimable_tasks)
        .field("temp_bytes", temp_bytes)
        .field("reclaimable_temp_bytes", reclaimable_temp_bytes)
        .field("build_bytes", build_bytes)
        .field("seed_bytes", seed_bytes)
        .field("reclaimable_cache_bytes", reclaimable_cache_bytes);
}

Result<std::vector<WorkspaceUse>> workspace_use_in(core::db::Session& s, const Uuid& user_id) {
    auto devices = NUBO_TRY(s.query(kDevices, user_id));
    std::vector<WorkspaceUse> out;
    for (auto device : devices) {
        auto report = WorkspaceReport::from_value(device.get<nlohmann::json>("workspaces"));
        WorkspaceUse use{.runner_id = device.get<Uuid>("id"),
                         .name = device.get<std::string>("name"),
                         .online = device.get<std::string>("status") == "online",
                         .bytes = report.bytes,
                         .tasks = report.tasks,
                         .free_gb = report.free_gb,
                         .total_gb = report.total_gb,
                         .low = report.low,
                         .temp_bytes = report.temp_bytes,
                         .build_bytes = report.build_bytes,
                         .seed_bytes = report.seed_bytes,
                         .reclaimable_cache_bytes = plus(report.build_bytes, report.seed_bytes)};
        std::vector<Uuid> quests;
        for (const auto& e : report.largest) quests.push_back(e.task_id);
        auto closed = NUBO_TRY(runners::closed_tasks_in(s, quests, use.runner_id, report.low));
        std::set<Uuid> reclaimable;
        for (const auto& c : closed) reclaimable.insert(c.id);
        for (const auto& e : report.largest) {
            if (!reclaimable.contains(e.task_id)) continue;
            use.reclaimable_bytes = plus(use.reclaimable_bytes, e.bytes);
            use.reclaimable_temp_bytes = plus(use.reclaimable_temp_bytes, e.temp_bytes);
            ++use.reclaimable_tasks;
        }
        out.push_back(std::move(use));
    }
    return out;
}

}  // namespace nubo::cleanup
