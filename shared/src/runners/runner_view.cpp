#include "shared/src/runners/runner_view.hpp"

#include "core/db/row.hpp"

namespace nubo::runners {

namespace {
constexpr std::string_view kMac = "macos";
}

RunnerView RunnerView::from_row(const core::db::Row& row) {
    RunnerView v;
    v.id = row.get<Uuid>("id");
    v.name = row.get<std::string>("name");
    v.platform = row.get<std::string>("platform");
    v.status = row.get<std::string>("status");
    v.last_seen_at = row.get_opt<Timestamp>("last_seen_at");
    v.owner_user_id = row.get<Uuid>("owner_user_id");
    v.capabilities = row.get<nlohmann::json>("capabilities");
    v.created_at = row.get<Timestamp>("created_at");
    v.shared = row.get<bool>("shared");
    v.screen_access = row.get_if_selected<bool>("screen_access").value_or(false);
    v.app_control = row.get_if_selected<bool>("app_control").value_or(false);
    return v;
}

std::string_view default_platform() { return kMac; }

bool is_mac(const RunnerView& runner) {
    if (runner.platform == kMac) return true;
    const auto& caps = runner.capabilities;
    if (!caps.is_object()) return false;
    auto it = caps.find("platform");
    return it != caps.end() && it->is_string() && it->get_ref<const std::string&>() == kMac;
}

std::vector<SharedFolder> shared_folders(const nlohmann::json& capabilities) {
    std::vector<SharedFolder> out;
    if (!capabilities.is_object()) return out;
    auto folders = capabilities.find("folders");
    if (folders == capabilities.end() || !folders->is_array()) return out;
    for (const auto& entry : *folders) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        auto name = entry.find("name");
        if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string()) continue;
        auto uuid = core::parse_uuid(id->get_ref<const std::string&>());
        if (uuid) out.push_back({*uuid, name->get<std::string>()});
    }
    return out;
}

}  // namespace nubo::runners
