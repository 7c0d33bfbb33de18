#pragma once
// Text as people and settings write it: Unicode white space, not just ASCII blanks.
#include <string>
#include <string_view>

namespace nubo::core::text {

// Without Unicode white space (the White_Space property) at either end. Text that is not valid
// UTF-8 is trimmed of ASCII white space only.
std::string_view trim(std::string_view s);
// Nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view s);
// ASCII letters lowered; every other byte kept.
std::string lower_ascii(std::string_view s);

}  // namespace nubo::core::text
