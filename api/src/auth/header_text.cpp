#include "api/src/auth/header_text.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::auth {

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; });
}

std::string_view trim_space(std::string_view s) { return core::text::trim(s); }

std::vector<std::pair<std::string_view, std::string_view>> cookie_pairs(std::string_view header) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (;;) {
        auto semi = header.find(';');
        auto piece = trim_space(header.substr(0, semi));
        auto eq = piece.find('=');
        if (eq != std::string_view::npos) out.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return out;
}

}  // namespace nubo::auth
