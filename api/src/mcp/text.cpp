#include "api/src/mcp/text.hpp"

#include "core/text.hpp"

namespace nubo::mcp {

std::string clip(std::string_view text, std::size_t limit) {
    if (core::text::count_code_points(text) <= limit) return std::string(text);
    return std::string(core::text::first_chars(text, limit)) + " [truncated]";
}

}  // namespace nubo::mcp
