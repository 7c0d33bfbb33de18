#pragma once
// The agent program's own path as one word of a generated shell command, and the short folders
// under the temporary folder that hold links and sockets whose natural paths are too long.
#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace nubo::cli {

// The path when it can stand in a shell command unquoted (UTF-8 of ASCII letters, digits and
// "/", ".", "_", "-", "+"); none otherwise.
std::optional<std::string> shell_word(const std::filesystem::path& path);

// `base`/nubo-<12 hex digits of the key's FNV-1a hash>, made if missing and kept mode 0711;
// refused when something there is not a folder this process's user owns.
Result<std::filesystem::path> short_runner_dir(const std::filesystem::path& base, const std::string& key);

// The running program as a shell word: its own path when that is one, otherwise a link to it in
// a short runner folder under the temporary folder; none when neither can be had.
std::optional<std::string> launcher_exe();

}  // namespace nubo::cli
