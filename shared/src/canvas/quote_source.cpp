#include "shared/src/canvas/quote_source.hpp"

#include <algorithm>
#include <cctype>

namespace nubo::canvas {

namespace {

constexpr std::size_t kMaxItems = 12;
constexpr std::size_t kMaxItemId = 40;

bool hex_or_dash(char c) { return c == '-' || std::isxdigit(static_cast<unsigned char>(c)); }
bool id_char(char c) { return c == '-' || c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

bool clean_item_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxItemId && std::all_of(id.begin(), id.end(), id_char);
}

}  // namespace

std::optional<QuoteSource> quote_source(std::string_view source) {
    constexpr std::string_view prefix = "report:";
    if (!source.starts_with(prefix)) return std::nullopt;
    source.remove_prefix(prefix.size());
    auto hash = source.find('#');
    auto key = source.substr(0, hash);
    if (key.size() < 6 || key.size() > 36 || !std::all_of(key.begin(), key.end(), hex_or_dash)) return std::nullopt;
    QuoteSource out{.report_key = std::string(key), .items = std::nullopt};
    if (hash == std::string_view::npos) return out;
    auto items = source.substr(hash + 1);
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto plus = items.find('+', start);
        if (!clean_item_id(items.substr(start, plus == std::string_view::npos ? plus : plus - start))) return std::nullopt;
        if (++count > kMaxItems) return std::nullopt;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    out.items = std::string(items);
    return out;
}

}  // namespace nubo::canvas
