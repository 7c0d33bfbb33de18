#pragma once
// Which coding-agent programs are installed and signed in, as the tools check last found them.
#include "agent/src/host/json_cell.hpp"

#include <nlohmann/json.hpp>

namespace nubo::tools_check {

// The latest tools object, replaced whole by each check.
host::JsonCell& store();

// A copy of the latest tools object; an empty object until the first check has finished.
nlohmann::json snapshot();

}  // namespace nubo::tools_check
