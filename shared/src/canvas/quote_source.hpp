#pragma once
// The source of a quote that points at a canvas: "report:" and the report's key, with "#" and the
// quoted items after it.
#include <optional>
#include <string>
#include <string_view>

namespace nubo::canvas {

struct QuoteSource {
    std::string report_key;          // 6 to 36 hex digits (either case) or "-"
    std::optional<std::string> items;  // 1 to 12 item ids joined by "+"
};

// None for anything malformed: a short or non-hex key, "#" with nothing after it, an item id that
// is not a clean id (1 to 40 ASCII letters, digits, "-" or "_"), or more than 12 items.
std::optional<QuoteSource> quote_source(std::string_view source);

}  // namespace nubo::canvas
