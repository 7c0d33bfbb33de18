#include "shared/src/runners/registry.hpp"

#include "core/db/session.hpp"

#include <string>
#include <string_view>

namespace nubo::runners {

namespace {

// The columns of a RunnerView with the status a listing reports: a stored "online" whose heartbeat
// is older than 75 seconds is "offline"; a device that never beat keeps what is stored.
constexpr std::string_view kViewColumns = R"sql(
    w.id, w.name, w.platform,
    CASE WHEN w.status = 'online' AND w.last_seen_at < NOW() - INTERVAL '75 seconds' THEN 'offline'
         ELSE w.status END AS status,
    w.last_seen_at, w.owner_user_id, w.capabilities, w.created_at, w.shared)sql";

const std::string& list_sql() {
    static const std::string sql = "SELECT " + std::string(kViewColumns) +
                                   ", w.screen_access, w.app_control FROM world_runners w"
                                   " WHERE w.owner_user_id = $1 AND w.status <> 'revoked' ORDER BY w.created_at";
    return sql;
}

const std::string& agent_runner_sql() {
    static const std::string sql = "SELECT " + std::string(kViewColumns) +
                                   " FROM agent_profiles a JOIN world_runners w ON w.id = a.runner_id"
                                   " WHERE a.id = $1 AND a.owner_user_id = $2 AND w.owner_user_id = $2"
                                   " AND w.status <> 'revoked'";
    return sql;
}

}  // namespace

Result<std::vector<RunnerView>> list_runners_in(core::db::Session& s, const Uuid& owner) {
    auto rows = NUBO_TRY(s.query(list_sql(), owner));
    std::vector<RunnerView> out;
    for (const auto& row : rows) out.push_back(RunnerView::from_row(row));
    return out;
}

Result<std::optional<RunnerView>> agent_runner_in(core::db::Session& s, const Uuid& agent, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(agent_runner_sql(), agent, user));
    if (!row) return std::optional<RunnerView>{};
    return std::optional<RunnerView>(RunnerView::from_row(*row));
}

Result<std::vector<RunnerView>> owner_macs_in(core::db::Session& s, const Uuid& owner) {
    auto devices = NUBO_TRY(list_runners_in(s, owner));
    std::erase_if(devices, [](const RunnerView& d) { return !is_mac(d); });
    return devices;
}

Result<std::optional<FolderDevice>> folder_device_in(core::db::Session& s, const Uuid& owner, const Uuid& folder) {
    for (auto& device : NUBO_TRY(owner_macs_in(s, owner))) {
        for (auto& shared : shared_folders(device.capabilities))
            if (shared.id == folder)
                return std::optional<FolderDevice>(FolderDevice{std::move(device), std::move(shared.name)});
    }
    return std::optional<FolderDevice>{};
}

}  // namespace nubo::runners
