#include "shared/src/search/search_text.hpp"

#include "core/db/like.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <vector>

namespace nubo::search {

namespace {

// A hyphenated UUID's length in bytes.
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kMinIdDigits = 6;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) out.push_back(core::text::next_code_point(s, i));
    return out;
}

}  // namespace

std::string like_pattern(std::string_view text) {
    return "%" + core::db::like_literal(core::text::trim(text)) + "%";
}

std::optional<std::string> id_prefix(std::string_view text) {
    auto rest = core::text::trim(text);
    while (rest.starts_with("quest:")) rest.remove_prefix(6);
    while (rest.starts_with('#')) rest.remove_prefix(1);
    if (rest.empty() || rest.size() > kUuidLength) return std::nullopt;
    auto lowered = core::text::lower_ascii(rest);
    auto digits = std::count_if(lowered.begin(), lowered.end(), is_hex);
    if (static_cast<std::size_t>(digits) < kMinIdDigits) return std::nullopt;
    if (!std::all_of(lowered.begin(), lowered.end(), [](char c) { return is_hex(c) || c == '-'; }))
        return std::nullopt;
    return lowered + "%";
}

bool trigram_indexable(std::string_view text) {
    int run = 0;
    for (std::size_t i = 0; i < text.size();) {
        run = core::text::is_alphanumeric(core::text::next_code_point(text, i)) ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

std::string plain_markdown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '#' && c != '*' && c != '>' && c != '`') out += c;
    return out;
}

std::string snippet(std::string_view text, std::string_view query, std::size_t width) {
    auto flat = core::text::one_line(text);
    // Byte offset of each character, and the end.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < flat.size();) {
        offsets.push_back(i);
        core::text::next_code_point(flat, i);
    }
    const std::size_t count = offsets.size();
    offsets.push_back(flat.size());
    if (count <= width) return flat;

    // Positions found in the lowered text stand for the same characters only while lowering kept
    // the count; a text where it did not is cut from its start.
    std::size_t position = 0;
    auto needle = code_points(core::text::lower(core::text::trim(query)));
    auto lowered = code_points(core::text::lower(flat));
    if (!needle.empty() && lowered.size() == count && needle.size() <= lowered.size()) {
        auto found = std::search(lowered.begin(), lowered.end(), needle.begin(), needle.end());
        if (found != lowered.end()) position = static_cast<std::size_t>(found - lowered.begin());
    }
    auto start = std::min(position > width / 3 ? position - width / 3 : 0, count - width);

    auto piece = std::string_view(flat).substr(offsets[start], offsets[start + width] - offsets[start]);
    std::string out = start > 0 ? "..." : "";
    out += core::text::trim(piece);
    if (start + width < count) out += "...";
    return out;
}

}  // namespace nubo::search
