#include "agent/src/browser/setup.hpp"

#include "agent/src/browser/places.hpp"
#include "agent/src/cli/launcher.hpp"
#include "agent/src/device/switches.hpp"
#include "agent/src/host/model_catalog.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

namespace nubo::browser {

namespace fs = std::filesystem;

std::vector<fs::path> trusted_dirs() {
    std::vector<fs::path> dirs = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
    if (auto home = real_home()) {
        for (const char* sub : {".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin"}) dirs.push_back(*home / sub);
    }
    return dirs;
}

std::optional<fs::path> trusted_program(std::string_view name) {
    for (const auto& dir : trusted_dirs()) {
        auto candidate = dir / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> real_binary() { return trusted_program("agent-browser"); }

bool available() {
    if (device::switched_off("WORLD_BROWSER")) return false;
    return real_binary() && cli::launcher_exe();
}

Engine engine() {
    auto wanted = core::env::get("WORLD_BROWSER_ENGINE");
    if (wanted && core::text::lower_ascii(core::text::trim(*wanted)) == "lightpanda" &&
        model_catalog::command_exists("lightpanda"))
        return Engine::lightpanda;
    return Engine::chrome;
}

}  // namespace nubo::browser
