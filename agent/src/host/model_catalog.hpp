#pragma once
// The models each installed coding-agent program offers, as the catalogue's refresh finds them,
// and the PATH lookup that tells whether a program is installed.
#include "agent/src/host/json_cell.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace nubo::model_catalog {

// Back-end name to its array of model options; entries are added or replaced, never removed.
host::JsonCell& cache();

// A copy of the catalogue; an empty object until a program has answered.
nlohmann::json snapshot();

// A regular file of that name (links followed) in one of PATH's folders; an empty entry is the
// current folder. No when PATH is unset.
bool command_exists(std::string_view name);

}  // namespace nubo::model_catalog
