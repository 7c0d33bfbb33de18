#include "shared/src/runners/runner_view.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <algorithm>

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

void RunnerView::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("name", name)
        .field("platform", platform)
        .field("status", status)
        .field("last_seen_at", last_seen_at)
        .field("owner_user_id", owner_user_id)
        .field("capabilities", capabilities)
        .field("created_at", created_at)
        .field("shared", shared)
        .field("screen_access", screen_access)
        .field("app_control", app_control);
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

const RunnerView* find_device(const std::vector<RunnerView>& runners, std::string_view reference) {
    auto wanted = core::text::lower(reference);
    if (wanted.empty()) return nullptr;  // an empty prefix would name every device
    for (const auto& r : runners)
        if (core::text::lower(r.name) == wanted || core::to_string(r.id).starts_with(wanted)) return &r;
    return nullptr;
}

std::vector<RunnerView> search_devices(const std::vector<RunnerView>& runners, std::string_view query) {
    auto wanted = core::text::lower(query);
    std::vector<RunnerView> out;
    for (const auto& r : runners)
        if (core::text::lower(r.name).find(wanted) != std::string::npos) out.push_back(r);
    return out;
}

const RunnerView* chosen_device(const std::vector<RunnerView>& runners, const Uuid& id, const Uuid& person) {
    for (const auto& r : runners)
        if (r.id == id && r.owner_user_id == person && r.status != "revoked") return &r;
    return nullptr;
}

}  // namespace nubo::runners
