#include "shared/src/runners/runner_view.hpp"

namespace nubo::runners {

namespace {
constexpr std::string_view kMac = "macos";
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
