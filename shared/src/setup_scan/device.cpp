#include "shared/src/setup_scan/device.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace nubo::setup_scan {

namespace {

constexpr std::array<std::string_view, 4> kSources = {"claude", "codex", "cursor", "omp"};

constexpr std::string_view kNoDevice =
    "Connect your Mac first: pair it in Settings, under Devices, then ask me to look at your setup.";
constexpr std::string_view kNotTheirMac =
    "I only read your setup on your own Mac, and I do not live on it yet. Move me to your Mac under Devices, then "
    "ask again.";
constexpr std::string_view kOlderApp = "Your Mac runs an older Nubo app. Update it, then ask me again.";
constexpr std::string_view kNoReader =
    "Reading your setup needs Claude Code on your Mac. Install it, then ask me again.";
constexpr std::string_view kNoSources = "None of Claude Code, Codex, Cursor or omp is installed on your Mac yet.";

std::string offline(std::string_view name) {
    return "Your Mac " + std::string(name) + " is offline. Open the Nubo app on it, then ask me again.";
}

bool installed(const nlohmann::json& capabilities, std::string_view source) {
    auto backends = capabilities.find("backends");
    if (backends == capabilities.end() || !backends->is_object()) return false;
    auto it = backends->find(source);
    return it != backends->end() && *it == true;
}

}  // namespace

std::expected<Device, std::string> device_from(const std::optional<runners::RunnerView>& runner, const Uuid& person,
                                               std::string_view cli, std::string_view model) {
    if (!runner) return std::unexpected(std::string(kNoDevice));
    if (!runners::is_mac(*runner) || runner->owner_user_id != person) return std::unexpected(std::string(kNotTheirMac));
    if (runner->status != "online") return std::unexpected(offline(runner->name));
    const auto& caps = runner->capabilities;
    auto scan = caps.is_object() ? caps.find("setup_scan") : caps.end();
    if (!caps.is_object() || scan == caps.end() || *scan != true) return std::unexpected(std::string(kOlderApp));

    Device out{.runner = *runner};
    if (installed(caps, "claude")) {
        out.cli = "claude";
        out.model = "sonnet";
    } else if (installed(caps, "omp") && cli == "omp") {
        out.cli = "omp";
        out.model = std::string(model);
    } else {
        return std::unexpected(std::string(kNoReader));
    }
    for (auto source : kSources)
        if (installed(caps, source)) out.sources.emplace_back(source);
    if (out.sources.empty()) return std::unexpected(std::string(kNoSources));
    return out;
}

}  // namespace nubo::setup_scan
