#pragma once
// Branch and ref names checked before they reach git, so that none can be read as an option or
// as revision syntax.
#include "core/error.hpp"

#include <string_view>

namespace nubo::git_names {

inline constexpr std::string_view kBadGitRef = "invalid Git ref";

// The name itself when it is 1 to 240 bytes, does not begin with "-", holds neither ".." nor
// "@{", and has no byte below 33 nor any of * : ? [ \ ^ ~; else "invalid Git ref".
Result<std::string_view> validate_git_ref(std::string_view name);

}  // namespace nubo::git_names
