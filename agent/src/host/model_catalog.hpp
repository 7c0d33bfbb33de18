#pragma once
// The models each installed coding-agent program offers, as the catalogue's refresh finds them,
// and the PATH lookup that tells whether a program is installed.
#include <nlohmann/json.hpp>

#include <mutex>
#include <string_view>

namespace nubo::model_catalog {

// Back-end name to its array of model options; filled by the refresh, read by everyone.
struct Catalog {
    std::mutex mutex;  // guards models
    nlohmann::json models = nlohmann::json::object();
};
Catalog& cache();

// A copy of the catalogue; an empty object until a program has answered.
nlohmann::json snapshot();

// A regular file of that name (links followed) in one of PATH's folders; an empty entry is the
// current folder. No when PATH is unset.
bool command_exists(std::string_view name);

}  // namespace nubo::model_catalog
