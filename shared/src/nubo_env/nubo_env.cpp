#include "shared/src/nubo_env/nubo_env.hpp"

#include "core/env.hpp"

#include <sys/stat.h>

#include <array>

namespace nubo::nubo_env {

namespace {

constexpr std::array<std::string_view, 2> kConfigPlaces = {"/etc/nubo/config.yaml", "/etc/mirel/config.yaml"};

bool exists(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace

std::string config_path_among(std::span<const std::string_view> places) {
    if (auto set = core::env::get("CONFIG_PATH")) return *set;
    for (auto place : places) {
        if (exists(place)) return std::string(place);
    }
    return std::string(places.front());
}

std::optional<std::string> var(std::string_view suffix) {
    for (std::string_view prefix : {"NUBO_", "MIREL_"}) {
        std::string name = std::string(prefix) + std::string(suffix);
        if (auto value = core::env::get(name.c_str())) return value;
    }
    return std::nullopt;
}

std::string config_path() { return config_path_among(kConfigPlaces); }

}  // namespace nubo::nubo_env
