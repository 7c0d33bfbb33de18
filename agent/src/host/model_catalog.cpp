#include "agent/src/host/model_catalog.hpp"

#include "core/env.hpp"

#include <filesystem>

namespace nubo::model_catalog {

Catalog& cache() {
    static Catalog catalog;
    return catalog;
}

nlohmann::json snapshot() {
    auto& c = cache();
    std::lock_guard g(c.mutex);
    return c.models;
}

bool command_exists(std::string_view name) {
    auto path = core::env::get("PATH");
    if (!path) return false;
    std::string_view rest = *path;
    for (;;) {
        auto colon = rest.find(':');
        std::filesystem::path dir(rest.substr(0, colon));
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / name, ec)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace nubo::model_catalog
