#pragma once
// The skill files that come with the system, installable by name.
#include <optional>
#include <string_view>

namespace nubo::kit {

// The whole file (front matter included) of the built-in skill of that name, compared exactly
// after trimming white space; none for any other name.
std::optional<std::string_view> builtin_skill(std::string_view name);

}  // namespace nubo::kit
