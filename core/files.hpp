#pragma once
// Whole small files read into memory (settings, skill texts).
#include "core/error.hpp"

#include <string>

namespace nubo::core::files {

// The file's bytes; the system's reason when it cannot be opened or read (a folder included).
Result<std::string> read_file(const std::string& path);

}  // namespace nubo::core::files
