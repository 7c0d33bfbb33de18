#pragma once
#include <string>
#include <string_view>

namespace nubo::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) noexcept;
// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed part.
std::string repair_utf8(std::string_view s);
// The largest cut at or before `at` that does not fall inside a character: how long a prefix of
// well-formed text may be so that it stays whole characters.
inline std::size_t char_floor(std::string_view s, std::size_t at) noexcept {
    if (at >= s.size()) return s.size();
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace nubo::core
