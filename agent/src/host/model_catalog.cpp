#include "agent/src/host/model_catalog.hpp"

#include "core/env.hpp"

#include <filesystem>

namespace nubo::model_catalog {

host::JsonCell& cache() {
    static host::JsonCell catalog;
    return catalog;
}

nlohmann::json snapshot() { return cache().copy(); }

bool command_exists(std::string_view name) {
    auto path = core::env::get("PATH");
    if (!path) return false;
    for (const auto& dir : core::env::path_list(*path)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(dir) / name, ec)) return true;
    }
    return false;
}

}  // namespace nubo::model_catalog
