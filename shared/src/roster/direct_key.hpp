#pragma once
// Where an agent works in a person's shared folder: the working_dir of its direct sessions there.
#include "core/uuid.hpp"

#include <string>

namespace nubo::roster {

// "folders/" and the folder's id.
inline std::string direct_key(const Uuid& folder) { return "folders/" + core::to_string(folder); }

}  // namespace nubo::roster
