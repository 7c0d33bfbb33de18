#pragma once
// The folders a device shares for folder sessions, as the device tools show them.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nubo::control {

// "name (1a2b3c4d) at /path" for each shared folder of the device's facts with a text name and id.
std::vector<std::string> folder_lines(const nlohmann::json& capabilities);

}  // namespace nubo::control
