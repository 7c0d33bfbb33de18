#pragma once
#include <string>
#include <string_view>

namespace nubo::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) noexcept;
// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed part.
std::string repair_utf8(std::string_view s);

}  // namespace nubo::core
