#include "shared/src/outside/outside.hpp"

#include "core/text.hpp"

#include <array>
#include <utility>

namespace nubo::outside {

namespace {

bool invisible(char32_t c) {
    return (c <= 0x1F && c != 0x09 && c != 0x0A) || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

// Markers in lower case, each with its harmless look-alike, applied in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMarkers = {{
    {"[your owner, verified]", "(your owner, verified)"},
    {"[trusted by your owner]", "(trusted by your owner)"},
    {"[not your owner]", "(not your owner)"},
    {"[event]", "(event)"},
    {"[rules updated]", "(rules updated)"},
    {"[instructions updated]", "(instructions updated)"},
    {"[pull request review]", "(pull request review)"},
    {"<!--", "<! --"},
    {"-->", "-- >"},
    {"<<<", "< < <"},
    {">>>", "> > >"},
}};

}  // namespace

std::string visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto start = i;
        if (!invisible(core::text::next_code_point(text, i))) out += text.substr(start, i - start);
    }
    return out;
}

std::string defused(std::string_view text) {
    auto out = visible(text);
    for (const auto& [marker, look_alike] : kMarkers) {
        // One pass leaves "<<<" in "<<<<<" ("< < <" and the last two), so a row goes again until
        // its marker is gone; every pass splits adjacent signs apart, so it ends.
        for (;;) {
            // Lowering ASCII keeps every byte where it was, so offsets in the copy hold in the text.
            auto lower = core::text::lower_ascii(out);
            if (lower.find(marker) == std::string::npos) break;
            std::string next;
            std::size_t from = 0;
            for (auto at = lower.find(marker); at != std::string::npos; at = lower.find(marker, from)) {
                next.append(out, from, at - from);
                next += look_alike;
                from = at + marker.size();
            }
            next.append(out, from);
            out = std::move(next);
        }
    }
    return out;
}

std::string one_line(std::string_view text, std::size_t limit) {
    auto line = core::text::one_line(defused(text));
    if (core::text::count_code_points(line) <= limit) return line;
    return std::string(core::text::trim(core::text::first_chars(line, limit))) + "...";
}

}  // namespace nubo::outside
