#pragma once
// The GitHub gate's shims folder put in front of a child's PATH, so its `gh` and `git` reach
// GitHub through the gate.
#include <optional>
#include <string>

namespace nubo::github_gate {

// The shims folder, then the entries of `path` other than that folder; the folder alone when
// the entries cannot be joined.
std::string path_with_shims(const std::string& shims, const std::optional<std::string>& path);

}  // namespace nubo::github_gate
