#include "core/utf8.hpp"

namespace nubo::core {

bool valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c == 0xE0) { n = 2; lo = 0xA0; }
        else if (c == 0xED) { n = 2; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) n = 2;
        else if (c == 0xF0) { n = 3; lo = 0x90; }
        else if (c == 0xF4) { n = 3; hi = 0x8F; }
        else if (c >= 0xF1 && c <= 0xF3) n = 3;
        else return false;
        if (end - p - 1 < n) return false;
        ++p;
        for (int i = 0; i < n; ++i, ++p) {
            unsigned char b = *p;
            if (i == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++p;
            continue;
        }
        int n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c == 0xE0) { n = 2; lo = 0xA0; }
        else if (c == 0xED) { n = 2; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) n = 2;
        else if (c == 0xF0) { n = 3; lo = 0x90; }
        else if (c == 0xF4) { n = 3; hi = 0x8F; }
        else if (c >= 0xF1 && c <= 0xF3) n = 3;
        else n = 0;
        // Take the lead byte and as many fitting continuation bytes as follow it; a sequence
        // cut short becomes one replacement character, and the byte that broke it starts anew.
        const auto* q = p + 1;
        int taken = 0;
        while (taken < n && q < end) {
            unsigned char b = *q;
            if (taken == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
            ++q;
            ++taken;
        }
        if (n > 0 && taken == n) out.append(reinterpret_cast<const char*>(p), q - p);
        else out += "\xEF\xBF\xBD";
        p = q;
    }
    return out;
}

}  // namespace nubo::core
