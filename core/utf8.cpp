#include "core/utf8.hpp"

namespace nubo::core {

namespace {

// Reads the sequence that starts at p: its length when it is well formed, otherwise 0 with
// `consumed` set to the lead byte plus the continuation bytes that fitted before it broke (the
// maximal ill-formed part, which becomes one replacement character).
std::size_t sequence(const unsigned char* p, const unsigned char* end, std::size_t& consumed) {
    unsigned char c = *p;
    if (c < 0x80) return consumed = 1;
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
    const auto* q = p + 1;
    int taken = 0;
    while (taken < n && q < end) {
        unsigned char b = *q;
        if (taken == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
        ++q;
        ++taken;
    }
    consumed = static_cast<std::size_t>(q - p);
    return n > 0 && taken == n ? consumed : 0;
}

}  // namespace

bool valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        std::size_t consumed;
        if (sequence(p, end, consumed) == 0) return false;
        p += consumed;
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        std::size_t consumed;
        if (sequence(p, end, consumed)) out.append(reinterpret_cast<const char*>(p), consumed);
        else out += "\xEF\xBF\xBD";
        p += consumed;
    }
    return out;
}

}  // namespace nubo::core
