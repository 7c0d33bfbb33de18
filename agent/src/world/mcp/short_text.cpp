#include "agent/src/world/mcp/short_text.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::mcp {

std::string short_text(std::string_view text, std::size_t limit) {
    std::string flat(text);
    std::ranges::replace(flat, '\n', ' ');
    if (core::text::count_code_points(flat) <= limit) return flat;
    return std::string(core::text::first_chars(flat, limit)) + "\u2026";
}

}  // namespace nubo::mcp
