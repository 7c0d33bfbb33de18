#pragma once
// Where the agent browser keeps its things on this device.
#include <filesystem>
#include <optional>

namespace nubo::browser {

// The home folder of the effective user from the user database (HOME is not consulted); none
// when the lookup fails or gives an empty folder.
std::optional<std::filesystem::path> real_home();

}  // namespace nubo::browser
