#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace nubo::core::text {

namespace {

bool space_at_front(std::string_view s, std::size_t& length) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    length = static_cast<std::size_t>(i);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool space_at_back(std::string_view s, std::size_t& length) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    length = s.size() - static_cast<std::size_t>(i);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty() && space_at_front(s, n)) s.remove_prefix(n);
    while (!s.empty() && space_at_back(s, n)) s.remove_suffix(n);
    return s;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace nubo::core::text
