#pragma once
// Where the 1Password command-line program is, for reading a job's vault references.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nubo::vault_refs {

// "op" in the first of op_folders(PATH) where it is a regular file (links followed).
std::optional<std::string> find_op();

// "/opt/homebrew/bin", "/usr/local/bin", then the folders of `path` in order (none when unset).
std::vector<std::string> op_folders(const std::optional<std::string>& path);
// "op" in the first of `folders` where it is a regular file.
std::optional<std::string> find_op_in(std::span<const std::string> folders);

}  // namespace nubo::vault_refs
